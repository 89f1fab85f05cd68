#include "vorla_framework/render/presentation.hpp"

namespace vorla_framework::render::presentation {
namespace {

class UnavailableTarget final : public RenderOnlyTarget {
 public:
  base::Result<void, core::SeamError> forward(const RedrawRequests&) override {
    return base::Err{core::SeamError::NotAvailable};
  }
  base::Result<void, core::SeamError> render() override { return base::Err{core::SeamError::NotAvailable}; }
  std::optional<bool> animations_active() const override { return std::nullopt; }
  std::optional<uint64_t> pending_presentations() const override { return std::nullopt; }
};

}  // namespace

void forward_redraws(const RedrawRequests& current, ForwardedRedraws& forwarded, std::vector<uint64_t>& targets) {
  for (const auto& [window, value] : current) {
    auto it = forwarded.last.find(window);
    if (it != forwarded.last.end() && it->second == value) continue;
    targets.push_back(window);
  }
  forwarded.last = current;
}

base::Result<void, core::SeamError> sync_presentation_retry(core::UpdatePacer& pacer,
                                                            std::optional<uint64_t> pending_count) {
  if (pending_count && *pending_count != 0) {
    return pacer.request(PRESENTATION_RETRY_PACING, PRESENTATION_RETRY_INTERVAL, true);
  }
  return pacer.withdraw(PRESENTATION_RETRY_PACING);
}

std::shared_ptr<RenderOnlyTarget> unavailable_render_target() { return std::make_shared<UnavailableTarget>(); }

base::Result<void, core::SeamError> render_only_update(const RedrawRequests& requests, RenderOnlyTarget& target,
                                                       core::UpdatePacer& pacer) {
  auto forwarded = target.forward(requests);
  auto rendered = target.render();
  auto retry = sync_presentation_retry(pacer, target.pending_presentations());
  if (target.animations_active() != std::optional<bool>(true)) (void)pacer.withdraw(RENDER_ANIMATION_PACING);
  if (!forwarded) return forwarded;
  if (!rendered) return rendered;
  return retry;
}

}  // namespace vorla_framework::render::presentation
