#pragma once
// Screen and window sources: the shareable list (`ScreenSourcesState`),
// taken off the main thread on `ScreenSourcesUpdateIntent`, and the user's
// pick (`ChosenScreenSource`), which restarts a running screen share on the
// new source.
//
// A pick is accepted only when its id and kind are in the current list: the
// capture opens whatever the pick names, so an id that was never offered
// (a stale or forged pick) is refused with a warning and changes nothing.
//
// Thread: main thread; the listing job on a compute-pool thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ecs/ecs.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "quon_engine/features/call/settings/enumerate.hpp"
#include "quon_engine/features/call/session/tree.hpp"
#include "vorla_framework/media/runtime/output/sources.hpp"

namespace quon_engine::features::call::settings::screen::sources::thumbs::lifecycle {
struct PreviewLifecycle;
}  // namespace quon_engine::features::call::settings::screen::sources::thumbs::lifecycle

namespace quon_engine::features::call::settings::screen::sources {

using ScreenSourcesState = st::app::call::screen::ScreenSourcesState;
using Enumerator = vorla_framework::media::runtime::output::sources::ScreenSourceEnumeratorService;
using common::shell::AppShell;

namespace state {
// The source the screen track captures; on the call-session entity during a
// call, else on the app-shell entity.
struct ChosenScreenSource {
  std::uint64_t id = 0;
  std::uint8_t kind = 0;  // 0 screen, 1 window
};
}  // namespace state

namespace update {
using Screens = std::vector<vorla_framework::media::runtime::output::sources::ScreenSourceInfo>;
using Pending = enumerate::Pending<Screens>;
using Completed = enumerate::Completed<Screens>;

// The records a listing is stored as: width and height clamped to 65535,
// the title cut to 64 bytes at a character boundary, at most 32.
std::vector<st::app::call::screen::ScreenSourceRecord> source_records(const Screens& screens);

void update_screen_sources(ecs::On<common::event::ScreenSourcesUpdateIntent>, ecs::Commands commands,
                           ecs::Res<ecs::ExternalMessageReader<Completed>> completions, ecs::Res<Enumerator> enumerator,
                           ecs::Single<ecs::Entity, ecs::With<AppShell>> shell);
void poll_screen_sources(ecs::Commands commands, ecs::MessageReader<Completed> done,
                         ecs::Query<ecs::Entity, ecs::Mut<ScreenSourcesState>, const Pending&> targets,
                         ecs::ResMut<thumbs::lifecycle::PreviewLifecycle> preview);
}  // namespace update

namespace pick {
void pick_screen_source(
    ecs::On<common::event::ScreenSourcePickIntent> pick, ecs::Commands commands,
    ecs::Query<ecs::Entity, ecs::With<::fenk_protocol::entity::call::session::metadata::CallSession>> calls,
    ecs::Single<ecs::Entity, const ScreenSourcesState&, ecs::With<AppShell>> shell,
    ecs::Query<ecs::Entity, const ::fenk_protocol::entity::call::session::track::CallSessionTrack&,
               ecs::With<session::participant::track::entity::Local>,
               ecs::With<session::participant::track::entity::Enabled>, ecs::With<session::participant::track::pipeline::PipelineHandle>>
        live);
}  // namespace pick

struct CallScreenSourcesPlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_engine::features::call::settings::screen::sources
