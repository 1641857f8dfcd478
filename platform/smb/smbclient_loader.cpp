// The smbc_* functions the program calls, each forwarding to libsmbclient loaded with dlopen on
// first use (see smbclient_loader.h). <libsmbclient.h> declares them all, so any definition here
// whose signature differs from the library's fails to compile.
#include "platform/smb/smbclient_loader.h"

#include <dlfcn.h>
#include <libsmbclient.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <type_traits>
#include <vector>

namespace zemlo {

namespace {

constexpr char kLibraryFile[] = "libsmbclient.so.0";

// Every libsmbclient function the program calls; each needs a definition below as well.
#define ZEMLO_SMBC_FUNCTIONS(X)          \
  X(smbc_new_context)                    \
  X(smbc_init_context)                   \
  X(smbc_free_context)                   \
  X(smbc_getOptionUserData)              \
  X(smbc_setOptionUserData)              \
  X(smbc_setConfiguration)               \
  X(smbc_setDebug)                       \
  X(smbc_setLogCallback)                 \
  X(smbc_setFunctionAuthDataWithContext) \
  X(smbc_setPort)                        \
  X(smbc_setOptionUseKerberos)           \
  X(smbc_setOptionFallbackAfterKerberos) \
  X(smbc_setOptionUseCCache)             \
  X(smbc_setOptionNoAutoAnonymousLogin)  \
  X(smbc_getOptionOpenShareMode)         \
  X(smbc_setOptionOpenShareMode)         \
  X(smbc_getFunctionOpen)                \
  X(smbc_getFunctionRead)                \
  X(smbc_getFunctionWrite)               \
  X(smbc_getFunctionClose)               \
  X(smbc_getFunctionFstat)               \
  X(smbc_getFunctionStat)                \
  X(smbc_getFunctionUnlink)              \
  X(smbc_getFunctionRename)              \
  X(smbc_getFunctionMkdir)               \
  X(smbc_getFunctionRmdir)               \
  X(smbc_getFunctionOpendir)             \
  X(smbc_getFunctionClosedir)            \
  X(smbc_getFunctionReaddirPlus2)        \
  X(smbc_getFunctionChmod)               \
  X(smbc_getFunctionUtimes)              \
  X(smbc_getFunctionSetxattr)

// One attempt at loading the library: every function resolved, or none and the reason.
struct Library {
#define ZEMLO_SMBC_SLOT(name) decltype(&::name) name = nullptr;
  ZEMLO_SMBC_FUNCTIONS(ZEMLO_SMBC_SLOT)
#undef ZEMLO_SMBC_SLOT
  int error_code = 0;  // ELIBACC (not opened) or ENOSYS (a function missing); 0 when loaded
  std::string error;   // the reason for the user; empty when loaded
};

struct Loader {
  std::mutex mu;  // held while loading
  std::string file_name = kLibraryFile;
  std::atomic<const Library*> current{nullptr};  // the last attempt; null before the first
  // Attempts replaced by SetSmbClientLibraryForTesting, kept for any caller still reading them.
  std::vector<const Library*> retired;
};

Loader& TheLoader() {
  static Loader* loader = new Loader;
  return *loader;
}

Library* Unavailable(int code, const char* why) {
  auto* lib = new Library;
  lib->error_code = code;
  lib->error =
      std::string("libsmbclient could not be loaded (") + (why ? why : "no reason given") + ")";
  return lib;
}

// Opens the library and resolves every function. The library stays loaded for the life of the
// process once it is in use: contexts and their callbacks live in it.
const Library* Load(const std::string& file_name) {
  void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Unavailable(ELIBACC, ::dlerror());
  auto* lib = new Library;
#define ZEMLO_SMBC_RESOLVE(name)                                             \
  lib->name = reinterpret_cast<decltype(lib->name)>(::dlsym(handle, #name)); \
  if (!lib->name) {                                                          \
    const Library* missing = Unavailable(ENOSYS, ::dlerror());               \
    delete lib;                                                              \
    ::dlclose(handle);                                                       \
    return missing;                                                          \
  }
  ZEMLO_SMBC_FUNCTIONS(ZEMLO_SMBC_RESOLVE)
#undef ZEMLO_SMBC_RESOLVE
  return lib;
}

// The loaded library, or the reason it is missing; the first caller loads it while any others
// wait.
const Library& Lib() {
  Loader& loader = TheLoader();
  if (const Library* lib = loader.current.load(std::memory_order_acquire)) return *lib;
  std::lock_guard<std::mutex> lock(loader.mu);
  const Library* lib = loader.current.load(std::memory_order_relaxed);
  if (!lib) {
    lib = Load(loader.file_name);
    loader.current.store(lib, std::memory_order_release);
  }
  return *lib;
}

// Calls the library's function in slot with args. Without the library: errno set, and null,
// -1 or an enumeration's first value for functions that return something.
template <typename Fn, typename... Args>
auto Forward(Fn Library::*slot, Args... args) {
  const Library& lib = Lib();
  using Result = decltype((lib.*slot)(args...));
  if (lib.*slot) return (lib.*slot)(args...);
  errno = lib.error_code;
  if constexpr (std::is_pointer_v<Result>) {
    return static_cast<Result>(nullptr);
  } else if constexpr (std::is_enum_v<Result>) {
    return Result{};
  } else if constexpr (!std::is_void_v<Result>) {
    return static_cast<Result>(-1);
  }
}

}  // namespace

std::string SmbClientLoadError() { return Lib().error; }

void SetSmbClientLibraryForTesting(const char* file_name) {
  Loader& loader = TheLoader();
  std::lock_guard<std::mutex> lock(loader.mu);
  loader.file_name = file_name;
  if (const Library* old = loader.current.exchange(nullptr)) loader.retired.push_back(old);
}

}  // namespace zemlo

using zemlo::Forward;
using zemlo::Library;

extern "C" {

SMBCCTX* smbc_new_context(void) { return Forward(&Library::smbc_new_context); }

SMBCCTX* smbc_init_context(SMBCCTX* context) {
  return Forward(&Library::smbc_init_context, context);
}

int smbc_free_context(SMBCCTX* context, int shutdown_ctx) {
  return Forward(&Library::smbc_free_context, context, shutdown_ctx);
}

void* smbc_getOptionUserData(SMBCCTX* c) { return Forward(&Library::smbc_getOptionUserData, c); }

void smbc_setOptionUserData(SMBCCTX* c, void* user_data) {
  Forward(&Library::smbc_setOptionUserData, c, user_data);
}

int smbc_setConfiguration(SMBCCTX* c, const char* file) {
  return Forward(&Library::smbc_setConfiguration, c, file);
}

void smbc_setDebug(SMBCCTX* c, int debug) { Forward(&Library::smbc_setDebug, c, debug); }

void smbc_setLogCallback(SMBCCTX* c, void* private_ptr, smbc_debug_callback_fn fn) {
  Forward(&Library::smbc_setLogCallback, c, private_ptr, fn);
}

void smbc_setFunctionAuthDataWithContext(SMBCCTX* c, smbc_get_auth_data_with_context_fn fn) {
  Forward(&Library::smbc_setFunctionAuthDataWithContext, c, fn);
}

void smbc_setPort(SMBCCTX* c, uint16_t port) { Forward(&Library::smbc_setPort, c, port); }

void smbc_setOptionUseKerberos(SMBCCTX* c, smbc_bool b) {
  Forward(&Library::smbc_setOptionUseKerberos, c, b);
}

void smbc_setOptionFallbackAfterKerberos(SMBCCTX* c, smbc_bool b) {
  Forward(&Library::smbc_setOptionFallbackAfterKerberos, c, b);
}

void smbc_setOptionUseCCache(SMBCCTX* c, smbc_bool b) {
  Forward(&Library::smbc_setOptionUseCCache, c, b);
}

void smbc_setOptionNoAutoAnonymousLogin(SMBCCTX* c, smbc_bool b) {
  Forward(&Library::smbc_setOptionNoAutoAnonymousLogin, c, b);
}

smbc_share_mode smbc_getOptionOpenShareMode(SMBCCTX* c) {
  return Forward(&Library::smbc_getOptionOpenShareMode, c);
}

void smbc_setOptionOpenShareMode(SMBCCTX* c, smbc_share_mode share_mode) {
  Forward(&Library::smbc_setOptionOpenShareMode, c, share_mode);
}

smbc_open_fn smbc_getFunctionOpen(SMBCCTX* c) { return Forward(&Library::smbc_getFunctionOpen, c); }

smbc_read_fn smbc_getFunctionRead(SMBCCTX* c) { return Forward(&Library::smbc_getFunctionRead, c); }

smbc_write_fn smbc_getFunctionWrite(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionWrite, c);
}

smbc_close_fn smbc_getFunctionClose(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionClose, c);
}

smbc_fstat_fn smbc_getFunctionFstat(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionFstat, c);
}

smbc_stat_fn smbc_getFunctionStat(SMBCCTX* c) { return Forward(&Library::smbc_getFunctionStat, c); }

smbc_unlink_fn smbc_getFunctionUnlink(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionUnlink, c);
}

smbc_rename_fn smbc_getFunctionRename(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionRename, c);
}

smbc_mkdir_fn smbc_getFunctionMkdir(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionMkdir, c);
}

smbc_rmdir_fn smbc_getFunctionRmdir(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionRmdir, c);
}

smbc_opendir_fn smbc_getFunctionOpendir(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionOpendir, c);
}

smbc_closedir_fn smbc_getFunctionClosedir(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionClosedir, c);
}

smbc_readdirplus2_fn smbc_getFunctionReaddirPlus2(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionReaddirPlus2, c);
}

smbc_chmod_fn smbc_getFunctionChmod(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionChmod, c);
}

smbc_utimes_fn smbc_getFunctionUtimes(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionUtimes, c);
}

smbc_setxattr_fn smbc_getFunctionSetxattr(SMBCCTX* c) {
  return Forward(&Library::smbc_getFunctionSetxattr, c);
}

}  // extern "C"
