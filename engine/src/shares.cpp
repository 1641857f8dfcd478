// The connections a run makes to share roots with its user names and passwords.
// Passwords are handed to the connector only; no line written here ever contains one.
#include "shares.h"

#include "rules.h"
#include "usync.h"

namespace zemlo {

bool ConnectShare(TSyncThread& run, const std::string& side_path, const std::string& user,
                  const std::string& password) {
  if (TrimText(user).empty()) return true;
  if (!IsUncPath(side_path)) {
    // The example is written as this system writes a share (on Linux //server/share).
    const std::string example = std::string(2, kPathDelim) + "server" + kPathDelim + "share";
    run.Log("Info -- Credentials supplied but the path is not a UNC (" + example +
            ") path; ignoring them for: " + side_path);
    return true;
  }
  const std::string root = ShareRoot(side_path);
  if (root.empty()) return true;
  for (const std::string& known : run.ConnectionList()) {
    if (SameTextIgnoringAsciiCase(known, root)) return true;
  }
  std::string reason, failure;
  switch (run.Connector()->AddShareConnection(root, user, password, &reason)) {
    case TShareResult::Connected:
      run.Log("Info -- Connected to " + root + " as " + user);
      run.ConnectionList().push_back(root);
      break;
    case TShareResult::AlreadyAssigned:
      run.Log("Info -- " + root + " is already connected; using it.");
      break;
    case TShareResult::AuthFailed:
      failure = "Error -- Could not authenticate to " + root + " as " + user + ": " + reason;
      break;
    case TShareResult::CredentialConflict:
      run.Log("Warning -- " + root + " is already connected under a different " +
              "account; using the existing connection. To use these credentials, " +
              "first run:  net use " + root + " /delete");
      break;
    case TShareResult::Failed:
      failure = "Error -- Could not connect to " + root + ": " + reason;
      break;
  }
  if (failure.empty()) return true;
  run.Log(failure);
  run.Summary().EndReason = failure;
  return false;
}

void DisconnectShares(TSyncThread& run) {
  for (const std::string& root : run.ConnectionList()) {
    if (run.Connector()->CancelShareConnection(root)) {
      run.Log("Info -- Disconnected " + root);
    } else {
      run.Log("Info -- Left connection to " + root + " open (still in use).");
    }
  }
}

}  // namespace zemlo
