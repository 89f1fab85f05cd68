/*
 * Registers the three batches of publishing systems in the Update schedule and exposes two fixed
 * tag lists, one for published states and one for states left out. The published list is merged
 * from the batches at compile time, so it follows the same types as the systems.
 */
#include "quon_engine/features/sync/sync.hpp"

#include <array>

#include "batches.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::features::sync {

namespace st = ::fenk_protocol::entity::state;
namespace app = st::app;
namespace view = st::view;
using detail::Batch1;
using detail::Batch2;
using detail::Batch3;

namespace {

static_assert(Batch1::tags.size() == 19 && Batch2::tags.size() == 20 && Batch3::tags.size() == 19);

constexpr auto all_tags() {
  // The length is 19 + 20 + 19 = 58. A larger total would fail to compile, since a constant
  // expression can't write past the array; a smaller one would leave zero tags at the end.
  std::array<std::uint32_t, 58> out{};
  std::size_t i = 0;
  for (auto t : Batch1::tags) out[i++] = t;
  for (auto t : Batch2::tags) out[i++] = t;
  for (auto t : Batch3::tags) out[i++] = t;
  return out;
}
constexpr auto PUBLISHED = all_tags();
// None of these types appears in a batch, so no system is registered here for them.
constexpr std::array<std::uint32_t, 8> UNPUBLISHED{
    app::nav::NavState::TAG,       app::settings::ServerSettingsView::TAG,
    view::energy_reaction::EnergyReactionFormState::TAG, app::wallet::WalletState::TAG,
    app::wallet::WalletSendState::TAG, view::wallet::WalletSendView::TAG,
    view::wallet::WalletReceiveView::TAG, view::wallet::WalletTopUpView::TAG};

}  // namespace

// Both spans point at constants with static storage, so callers may keep them.
std::span<const std::uint32_t> published_tags() { return PUBLISHED; }
std::span<const std::uint32_t> unpublished_tags() { return UNPUBLISHED; }

void SyncPlugin::build(ecs::App& app) {
  app.add_systems(ecs::Update, detail::batch_1());
  app.add_systems(ecs::Update, detail::batch_2());
  app.add_systems(ecs::Update, detail::batch_3());
}

}  // namespace quon_engine::features::sync
