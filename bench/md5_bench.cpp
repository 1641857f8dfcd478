// Google Benchmark of the engine's FileMD5 on one large file with a warm page cache, and of the
// bare digest (Md5::Update) over a buffer in memory, to tell reading from hashing.
//
// The file is $ZEMLO_MD5_FILE, else $ZEMLO_BENCH_DIR/md5/tree/md5.bin (ZEMLO_BENCH_DIR defaults
// to /tmp/zemlo-bench), the same file bench/make_tree.py makes. When it is missing it is created
// here: $ZEMLO_MD5_MIB MiB (default 512) of deterministic pseudo-random bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hash.h"
#include "platform/md5.h"

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string FilePath() {
  const std::string base = EnvOr("ZEMLO_BENCH_DIR", "/tmp/zemlo-bench");
  return EnvOr("ZEMLO_MD5_FILE", base + "/md5/tree/md5.bin");
}

void FillRandom(std::vector<char>& buf, std::uint64_t& state) {
  for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&buf[i], &state, 8);
  }
}

// Makes the file when it is missing; returns its size.
std::int64_t EnsureFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_size;
  const std::int64_t mib = std::atoll(EnvOr("ZEMLO_MD5_MIB", "512").c_str());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string tmp = path + ".part";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(tmp.c_str());
    std::exit(1);
  }
  std::vector<char> buf(1 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::int64_t i = 0; i < mib; ++i) {
    FillRandom(buf, state);
    if (::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
      std::perror(tmp.c_str());
      std::exit(1);
    }
  }
  ::close(fd);
  std::filesystem::rename(tmp, path);
  return mib << 20;
}

void BM_FileMD5(benchmark::State& state) {
  const std::string path = FilePath();
  const std::int64_t size = EnsureFile(path);
  zemlo::FileSystem* fs = zemlo::FileSystem::Default();
  zemlo::Md5Digest digest{};
  std::string err;
  const std::string folder(zemlo::ParentFolder(path));
  const zemlo::TreePath file{folder, std::string_view(path).substr(folder.size() + 1)};
  // One untimed pass brings the file into the page cache.
  if (!zemlo::FileMD5(fs, file, &digest, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    if (!zemlo::FileMD5(fs, file, &digest, &err)) {
      state.SkipWithError(err.c_str());
      return;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.SetLabel(zemlo::Md5Hex(digest));
}
BENCHMARK(BM_FileMD5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

void BM_Md5Memory(benchmark::State& state) {
  std::vector<char> buf(64u << 20);
  std::uint64_t seed = 1;
  FillRandom(buf, seed);
  for (auto _ : state) {
    zemlo::Md5 md5;
    md5.Update(buf.data(), buf.size());
    benchmark::DoNotOptimize(md5.Final());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buf.size()));
}
BENCHMARK(BM_Md5Memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
