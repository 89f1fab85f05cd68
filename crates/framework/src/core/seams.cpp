/*
 * Supplies an update pacer that answers both requests and withdrawals with NotAvailable, so code
 * without a real pacer gets an ordinary error instead of a null pointer.
 */
#include "vorla_framework/core/seams.hpp"

namespace vorla_framework::core {
namespace {

class UnavailablePacer final : public UpdatePacer {
 public:
  base::Result<void, SeamError> request(std::string_view, std::chrono::nanoseconds, bool) override {
    return base::Err{SeamError::NotAvailable};
  }
  base::Result<void, SeamError> withdraw(std::string_view) override { return base::Err{SeamError::NotAvailable}; }
};

}  // namespace

std::shared_ptr<UpdatePacer> unavailable_pacer() { return std::make_shared<UnavailablePacer>(); }

}  // namespace vorla_framework::core
