// Temporary connections to network share roots ("\\server\share" or "//server/share") with a
// user name and password, for the duration of one run. The default connector logs on to the
// share (libsmbclient on Linux, the system's network API on Windows); tests use a fake.
#pragma once

#include <string>

namespace zemlo {

// Outcome of one connection attempt.
enum class TShareResult : int {
  Connected = 0,
  AlreadyAssigned = 1,
  AuthFailed = 2,
  CredentialConflict = 3,
  Failed = 4,
};

class ShareConnector {
 public:
  virtual ~ShareConnector() = default;
  // The process-wide default connector; never null.
  static ShareConnector* Default();
  // Connects root with the user name and password. Stores the reason of a failure in *reason
  // (empty for Connected and AlreadyAssigned).
  virtual TShareResult AddShareConnection(const std::string& root, const std::string& user,
                                          const std::string& password, std::string* reason) = 0;
  // Cancels a connection this process made, even while files on it are open.
  virtual bool CancelShareConnection(const std::string& root) = 0;
};

// Why share paths cannot be used at all on this system (on Linux: libsmbclient could not be
// loaded), or empty when they can.
std::string ShareSupportMissing();

}  // namespace zemlo
