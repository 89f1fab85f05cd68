#include "quon_engine/features/sync/sync.hpp"

#include <array>

#include "fenk_protocol/entity/state.hpp"

namespace quon_engine::features::sync {

namespace st = ::fenk_protocol::entity::state;
namespace app = st::app;
namespace view = st::view;

namespace {

template <class... T>
struct Types {
  static ecs::Configs batch() {
    return ecs::group(ecs::system<&emit_state_updated<T>>().unchanged_skip(ecs::UnchangedSkip::Allow)...);
  }
  static constexpr std::array<std::uint32_t, sizeof...(T)> tags{T::TAG...};
};

using Batch1 = Types<view::account::AccountMediaFormState, view::account::AccountPresenceFormState,
                     view::account::AccountProfileFetchFormState, view::account::AccountProfileFormState,
                     view::account::AccountServersListFormState, view::account::AccountStatusFormState,
                     view::account::AccountThemeDeleteFormState, view::account::AccountThemeListFormState,
                     view::account::AccountUsernameFormState, app::call::processors::AudioProcessorsState,
                     app::call::devices::CallDevicesState, app::call::metrics::CallMetricsState,
                     app::call::session::CallSessionState, app::call::setting::CallSettingState,
                     view::call::CallView, app::call::processors::CameraProcessorsState,
                     view::server::media::ChannelAttachmentFormState, app::connection::ConnectionState,
                     view::connect::ConnectView>;
using Batch2 =
    Types<view::conversation::create::ConversationCreateFormState,
          view::conversation::message::ConversationMessageEditFormState,
          view::conversation::message::ConversationMessageFormState, view::conversation::ConversationQueryFormState,
          view::conversation::ConversationReceiptFormState, app::conversation::ConversationView,
          app::collapse::DashboardCollapseView, app::dashboard::DashboardPromptView, app::dashboard::DashboardView,
          app::loader::LoaderState, view::server::message::MessageReactionFormState, app::qr::QrLoginState,
          app::role::RoleContextView, view::role::RolePromptView, app::call::screen::ScreenSourcesState,
          view::server::category::ServerCategoryCreateFormState, view::server::category::ServerCategoryUpdateFormState,
          view::server::channel::ServerChannelCreateFormState, view::server::message::ServerChannelMessageFormState,
          view::server::channel::ServerChannelUpdateFormState>;
using Batch3 = Types<view::server::ServerCreateFormState, view::server::invite::ServerInviteFormState,
                     view::server::invite::ServerJoinByInviteFormState, view::server::ServerJoinFormState,
                     view::server::media::ServerMediaFormState, view::server::ServerProfileFormState,
                     view::server::query::ServerQueryFormState, view::server::role::ServerRoleCreateFormState,
                     view::server::role::ServerRoleDeleteFormState, view::server::role::ServerRoleManifestFormState,
                     view::server::role::ServerRoleMemberFormState, view::server::role::ServerRoleUpdateFormState,
                     view::server::ServerThemeFormState, app::pin::SetupPinState, view::auth::pin::SetupPinView,
                     app::signup::SignupState, view::signup::SignupView, app::unlock::UnlockState,
                     view::auth::unlock::UnlockView>;

static_assert(Batch1::tags.size() == 19 && Batch2::tags.size() == 20 && Batch3::tags.size() == 19);

constexpr auto all_tags() {
  std::array<std::uint32_t, 58> out{};
  std::size_t i = 0;
  for (auto t : Batch1::tags) out[i++] = t;
  for (auto t : Batch2::tags) out[i++] = t;
  for (auto t : Batch3::tags) out[i++] = t;
  return out;
}
constexpr auto PUBLISHED = all_tags();
constexpr std::array<std::uint32_t, 8> UNPUBLISHED{
    app::nav::NavState::TAG,       app::settings::ServerSettingsView::TAG,
    view::energy_reaction::EnergyReactionFormState::TAG, app::wallet::WalletState::TAG,
    app::wallet::WalletSendState::TAG, view::wallet::WalletSendView::TAG,
    view::wallet::WalletReceiveView::TAG, view::wallet::WalletTopUpView::TAG};

}  // namespace

std::span<const std::uint32_t> published_tags() { return PUBLISHED; }
std::span<const std::uint32_t> unpublished_tags() { return UNPUBLISHED; }

void SyncPlugin::build(ecs::App& app) {
  app.add_systems(ecs::Update, Batch1::batch());
  app.add_systems(ecs::Update, Batch2::batch());
  app.add_systems(ecs::Update, Batch3::batch());
}

}  // namespace quon_engine::features::sync
