/*
 * Sorts protocol state types into three compile-time lists and derives two things from each: the
 * systems that publish changes of its types, and an array of their tags. The tags are constants
 * that any including unit can read without creating a system. The systems come from a static
 * member function, which a unit instantiates when it calls it. The batch functions declared at the
 * end are the plain entry points through which the plugin gets the systems. Moving a type between
 * lists therefore moves its system and its tag together.
 */
#pragma once
// The state types whose changes SyncPlugin publishes, in three batches. The
// systems of each batch (one emit_state_updated instance per type) are
// instantiated in a unit of their own, batch_<n>.cpp, so the three compile
// side by side; sync.cpp needs only the tags.

#include <array>
#include <cstdint>

#include "ecs/fwd.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/sync/sync.hpp"

namespace quon_engine::features::sync::detail {

namespace st = ::fenk_protocol::entity::state;
namespace app = st::app;
namespace view = st::view;

// A list of types with static members, so no object of it is needed. The order of the pack sets
// the order of both the systems and the tags. Naming the list or reading its tags doesn't
// instantiate the function below, because a member function of a class template is instantiated
// when it is used.
template <class... T>
struct Types {
  // One emit_state_updated system per type. Instantiated only by the unit
  // that defines the batch's function below.
  static ecs::Configs systems() {
    // The trailing dots repeat the whole expression, skip option included, once per type. Taking
    // the address of emit_state_updated<T> is what makes the compiler generate that system's body,
    // which is the costly part.
    return ecs::group(ecs::system<&emit_state_updated<T>>().unchanged_skip(ecs::UnchangedSkip::Allow)...);
  }
  // The length follows the pack, so 19 types give an array of 19. Adding or removing a type
  // changes it, and the size assertion and the merged array in sync.cpp then have to change too.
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

// Being ordinary functions, these can be called without instantiating systems(). Calling
// Batch1::systems() directly from another unit would generate the same systems there again.
ecs::Configs batch_1();
ecs::Configs batch_2();
ecs::Configs batch_3();

}  // namespace quon_engine::features::sync::detail
