// EnginePlugin and the engine's assembly.
#include <mutex>

#include "base/check.hpp"
#include "base/log.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"
#include "fenk_protocol/entity/relay/media.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/features/account/account.hpp"
#include "quon_engine/features/auth/loader.hpp"
#include "quon_engine/features/auth/pump.hpp"
#include "quon_engine/features/auth/session.hpp"
#include "quon_engine/features/call/plugins.hpp"
#include "quon_engine/features/call/shell.hpp"
#include "quon_engine/features/common/inbound.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/connect/plugin.hpp"
#include "quon_engine/features/dashboard/select.hpp"
#include "quon_engine/features/energy_reaction/energy_reaction.hpp"
#include "quon_engine/features/form/form.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/features/sync/sync.hpp"
#include "quon_engine/features/transport/plugin.hpp"
#include "quon_engine/features/wallet/wallet.hpp"
#include "quon_engine/plugin.hpp"
#include "quon_engine/resources/media.hpp"
#include "vorla_framework/crypto/random.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/input/audio/source.hpp"
#include "vorla_framework/media/runtime/input/video/source.hpp"
#include "vorla_framework/media/runtime/output/audio.hpp"
#include "vorla_framework/media/runtime/output/sources.hpp"
#include "quon_engine/features/gif/gif.hpp"
#include "quon_engine/features/media/avatar.hpp"
#include "ecs/app/app.hpp"

namespace quon_engine::app {

namespace st = ::fenk_protocol::entity::state;
namespace sa = st::app;
namespace sv = st::view;
namespace f = ::quon_engine::features;

namespace {

// Both are process-wide, not per app. `node_id_value` is written only inside the `call_once` and
// read after it, which orders the write before the read on every thread, so it needs no atomic.
std::once_flag node_id_once;
std::uint16_t node_id_value = 0;

// Shorthand for the types whose starting value comes from a static `default_()`; the engine's own
// component types in the spawn below are brace-initialised instead.
template <class T>
T def() {
  return T::default_();
}

}  // namespace

// Draws the node identifier once per process and hands the same value to each later caller, so a
// second app built in this process keeps the first one's identifier. The check inside stops the
// program before `node_id_value` or the snowflake worker id is set from bytes that were never
// filled.
std::uint16_t ensure_node_id() {
  std::call_once(node_id_once, [] {
    std::array<std::uint8_t, 2> bytes{};
    auto r = vorla_framework::crypto::random_bytes(bytes);
    // A zeroed buffer would give every process node 0 and collide ids.
    QUON_CHECK(r.ok(), "system random source failed; cannot draw the snowflake node identifier");
    node_id_value = node_id_from_bytes(bytes[0], bytes[1]);
    // Snowflakes made in this process take their worker part from here, so this has to run before
    // the first one is made; `EnginePlugin::build` therefore calls `ensure_node_id` ahead of
    // everything else.
    fenk_protocol::entity::primitives::snowflake::SnowflakeId::set_worker_id(node_id_value);
  });
  return node_id_value;
}

// Assembles the engine in one pass: it spawns the state entity, registers the messages, orders the
// update sets, adds the feature plugins and schedules the emptying of the event queue. It checks
// for no platform service itself; that is left to `require_platform_services`.
void install_engine(ecs::App& app) {
  ecs::World& w = app.world();
  auto connection = def<sa::connection::ConnectionState>();
  // The environment is read here, once per installed app. A variable changed afterwards does not
  // reach the view already spawned.
  auto connect_view = connect_view_from_env();
  auto call = f::call::shell::bundle();
  // The call feature supplies its components as a tuple. `std::apply` unpacks it so that they join
  // the same `spawn` as the rest, and the whole state lands on one entity in one step rather than
  // being added to it afterwards. The lambda captures by reference, which is enough because
  // `std::apply` runs it before returning.
  std::apply(
      [&](auto&&... call_parts) {
        // All the parts listed here share one entity, so each component type may appear only once,
        // the ones that arrive through `call_parts` included. A feature that needs a new piece of
        // per-app state adds it to this list or to its own bundle.
        w.spawn(f::common::shell::AppShell{}, std::move(connection), std::move(connect_view),
                def<sa::signup::SignupState>(), def<sv::signup::SignupView>(), f::signup::SignupCreateRequest{},
                f::signup::policy::SignupOtpPolicy{}, f::signup::invite::SignupPlatformInvite{},
                f::account::platform_invite::UserPlatformInviteState{}, f::signup::SignupSecrets{},
                def<sa::pin::SetupPinState>(), def<sv::auth::pin::SetupPinView>(),
                f::auth::pin::policy::SetupPinValidation{}, def<sa::unlock::UnlockState>(),
                def<sv::auth::unlock::UnlockView>(), def<sa::loader::LoaderState>(), def<sa::qr::QrLoginState>(),
                def<sv::account::AccountProfileFetchFormState>(), def<sa::nav::NavState>(),
                def<sa::role::RoleContextView>(), def<sa::dashboard::DashboardView>(),
                def<sa::dashboard::DashboardPromptView>(), def<sa::collapse::DashboardCollapseView>(),
                def<sv::account::AccountProfileFormState>(), def<sv::account::AccountPresenceFormState>(),
                def<sv::account::AccountStatusFormState>(), def<sv::account::AccountUsernameFormState>(),
                def<sv::server::ServerProfileFormState>(), def<sv::server::channel::ServerChannelCreateFormState>(),
                def<sv::server::category::ServerCategoryCreateFormState>(),
                def<sv::server::role::ServerRoleCreateFormState>(),
                def<sv::conversation::message::ConversationMessageFormState>(),
                def<sv::account::AccountThemeDeleteFormState>(), def<sv::account::AccountThemeListFormState>(),
                def<sv::account::AccountServersListFormState>(), def<sv::account::AccountMediaFormState>(),
                def<sv::server::ServerCreateFormState>(), def<sv::server::ServerJoinFormState>(),
                def<sv::server::invite::ServerJoinByInviteFormState>(), def<sv::server::invite::ServerInviteFormState>(),
                def<sv::server::channel::ServerChannelUpdateFormState>(),
                def<sv::server::category::ServerCategoryUpdateFormState>(),
                def<sv::server::role::ServerRoleUpdateFormState>(), def<sv::server::role::ServerRoleDeleteFormState>(),
                def<sv::role::RolePromptView>(), def<sv::server::role::ServerRoleMemberFormState>(),
                def<sv::server::message::ServerChannelMessageFormState>(),
                def<sv::server::role::ServerRoleManifestFormState>(), def<sv::server::query::ServerQueryFormState>(),
                def<sv::server::media::ServerMediaFormState>(), def<sv::server::ServerThemeFormState>(),
                def<sa::settings::ServerSettingsView>(),
                def<sv::conversation::create::ConversationCreateFormState>(),
                def<sv::conversation::message::ConversationMessageEditFormState>(),
                def<sv::conversation::ConversationReceiptFormState>(),
                def<sv::conversation::ConversationQueryFormState>(), def<sa::conversation::ConversationView>(),
                def<sv::server::message::MessageReactionFormState>(),
                def<sv::energy_reaction::EnergyReactionFormState>(),
                def<sv::server::media::ChannelAttachmentFormState>(), def<sa::wallet::WalletState>(),
                def<sa::wallet::WalletSendState>(), def<sv::wallet::WalletSendView>(),
                def<sv::wallet::WalletReceiveView>(), def<sv::wallet::WalletTopUpView>(),
                std::move(call_parts)..., f::dashboard::voice::VoiceRoom{}, f::gif::GifResults{},
                f::gif::GifLoading{}, f::gif::GifError{});
      },
      std::move(call));

  app.add_message<f::common::inbound::AppInbound>();
  // Media messages are written in render-only passes too, which rotate no
  // ordinary store: the media pump rotates this one itself.
  ecs::register_message<fenk_protocol::entity::relay::media::Media>(app.world(), true);

  // The feature plugins in their fixed order: transport, connect, sign-up,
  // loader, authentication, account, call, navigation, forms, animated
  // pictures, dashboard, wallet, energy reactions, state publication,
  // avatars. Each feature adds its own in its slot.
  app.configure_sets(ecs::Update, ecs::chain(f::EngineSet::Attach, f::EngineSet::Install, f::EngineSet::Enumerate,
                                             f::EngineSet::Route, f::EngineSet::Sync));
  // External messages are imported before Attach runs, so the drains below see what another thread
  // delivered in the same update instead of one update later. As the sets are chained, Install,
  // Enumerate, Route and Sync then work on the drained results.
  app.configure_sets(ecs::Update, ecs::Configs(f::EngineSet::Attach).after(ecs::ExternalMessageSystems::Import));
  // Storage results become StorageCompleted events before any feature reads them.
  app.add_systems(ecs::Update, ecs::system<&f::auth::pump::drain_storage>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(f::EngineSet::Attach));
  // Sits in the same set as the storage drain, with no order declared between the two: neither may
  // rely on the other having run first in an update.
  app.add_systems(ecs::Update, ecs::system<&f::auth::pump::drain_passphrase>().unchanged_skip(ecs::UnchangedSkip::Allow).in_set(f::EngineSet::Attach));
  // From here on the order of the calls matters, as sources and systems are registered while each
  // plugin is added. Insert a new feature in a chosen slot rather than sorting or regrouping the
  // list.
  app.add_plugins(f::transport::plugin::TransportPlugin{});
  app.add_plugins(f::connect::ConnectPlugin{});
  app.add_plugins(f::signup::SignupPlugin{});
  app.add_plugins(f::auth::loader::LoaderPlugin{});
  app.add_plugins(f::auth::session::AuthPlugin{});
  app.add_plugins(f::account::AccountPlugin{});
  // The avatar fetch sits here, not last: its completion source placed after
  // the call plugins moves when the call features see their own sources.
  app.add_plugins(f::media::avatar::AvatarPlugin{});
  app.add_plugins(f::gif::GifPlugin{});
  app.add_plugins(f::call::plugins::CallPlugin{});
  app.add_plugins(f::nav::NavPlugin{});
  app.add_plugins(f::form::FormPlugin{});
  app.add_plugins(f::dashboard::DashboardPlugin{});
  app.add_plugins(f::wallet::WalletPlugin{});
  app.add_plugins(f::energy_reaction::EnergyReactionPlugin{});
  app.add_plugins(f::sync::SyncPlugin{});

  // Emptying in Last leaves the records in place for the whole of Update, so systems there can
  // still see that something was queued. The run condition skips the system on updates that queued
  // nothing.
  app.add_systems(ecs::Last, ecs::system<&drain_events>().run_if<&events_queued>());
}

// Takes the queue as `Res`, so asking whether there is work does not count as a change to it.
bool events_queued(ecs::Res<resources::queue::EventQueue> queue) { return !queue->empty(); }

// Tests for emptiness itself although the run condition already does, so it keeps its rule when it
// is scheduled or called without that condition.
void drain_events(ecs::ResMut<resources::queue::EventQueue> queue) {
  // An empty queue is left unmarked: the state publishers read the queue,
  // and marking it every update would wake all of them on every update.
  if (queue.bypass_change_detection().records.empty()) return;
  // This access does mark the queue, unlike the test above, so an emptying counts as a change
  // while an idle update does not.
  queue->records.clear();
}

// Stops start-up with a readable message when a service is absent, instead of letting a system
// fail on it later. It only looks at presence, so a host's or test's own service satisfies it as
// well as the one from PlatformServicesPlugin.
void require_platform_services(ecs::App& app) {
  using namespace vorla_framework::media::runtime;
  ecs::World& w = app.world();
  // The order is tied to `SERVICE_NAMES`: entry i here is reported under name i there. Storage,
  // for example, is entry 4, so a missing StorageService prints `SERVICE_NAMES[4]`. Adding,
  // removing or moving a service means changing both lists and the array size together.
  const std::array<bool, 12> present = {
      w.contains_resource<vorla_framework::transport::TransportService>(),
      w.contains_resource<resources::crypto::CryptoService>(),
      w.contains_resource<resources::random::RandomService>(),
      w.contains_resource<resources::device::DeviceInfoService>(),
      w.contains_resource<resources::storage::StorageService>(),
      w.contains_resource<input::audio::source::AudioInputSourceService>(),
      w.contains_resource<codec::audio::AudioCodecService>(),
      w.contains_resource<input::video::source::VideoInputSourceService>(),
      w.contains_resource<input::video::source::ScreenInputSourceService>(),
      w.contains_resource<output::sources::ScreenSourceEnumeratorService>(),
      w.contains_resource<output::audio::AudioOutputService>(),
      w.contains_resource<resources::media::AecReferenceService>(),
  };
  for (std::size_t i = 0; i < present.size(); ++i) {
    // The first gap in list order ends the program, so with several services missing a run names
    // just one of them.
    if (!present[i]) {
      base::fatal(fmt::format(
          "EnginePlugin requires {}; add PlatformServicesPlugin or insert an explicit service resource",
          SERVICE_NAMES[i]));
    }
  }
}

}  // namespace quon_engine::app

namespace quon_engine {

// The identifier comes first because `install_engine` spawns state and builds the feature plugins,
// and anything in there that makes a snowflake must already find the worker id set.
void EnginePlugin::build(ecs::App& app) {
  app::ensure_node_id();
  app::install_engine(app);
}

// Checked in `finish` and not in `build`, which leaves room for services that are inserted after
// this plugin was built.
void EnginePlugin::finish(ecs::App& app) { app::require_platform_services(app); }

}  // namespace quon_engine
