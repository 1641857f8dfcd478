/*
 * Provides a default connector that refuses each connection with a fixed reason and has nothing to
 * cancel.
 */
#include "platform/share_connector.h"

namespace zemlo {

namespace {

class UnavailableShareConnector final : public ShareConnector {
 public:
  TShareResult AddShareConnection(const std::string&, const std::string&, const std::string&,
                                  std::string* reason) override {
    if (reason) *reason = "the share was not found or is unreachable";
    return TShareResult::Failed;
  }
  bool CancelShareConnection(const std::string&) override { return false; }
};

}  // namespace

ShareConnector* ShareConnector::Default() {
  // Made on the first call and never deleted, so the pointer stays valid until the process ends.
  static UnavailableShareConnector* c = new UnavailableShareConnector;
  return c;
}

}  // namespace zemlo
