// Share paths and the run's share connections: connecting each side before its checks and
// cancelling what the run connected at its end. Run thread only.
#pragma once

// Internal to the engine and its own tests (see ARCHITECTURE.md).
#ifndef ZEMLO_ENGINE_INTERNAL
#error "engine/src holds the engine's internals; a face includes only the zemlo/engine headers"
#endif

#include <string>
#include <string_view>

namespace zemlo {

class TSyncThread;

// Connects one side's share when a user name is given and logs the outcome. False when the
// connection was refused or failed (its "Error -- " line logged and kept as the summary's
// EndReason): the run ends there, since the folder checks that would follow could only add a
// second, misleading line about the same failure.
bool ConnectShare(TSyncThread& run, const std::string& side_path, const std::string& user,
                  const std::string& password);
// Cancels every connection the run made, logging each.
void DisconnectShares(TSyncThread& run);

}  // namespace zemlo
