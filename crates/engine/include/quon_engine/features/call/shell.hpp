#pragma once
// The call feature's twelve components of the app-shell entity, in order,
// each at its call start value.

#include <tuple>

#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/features/components.hpp"

namespace quon_engine::features::call::shell {

namespace st = ::fenk_protocol::entity::state;

using Bundle = std::tuple<st::app::call::session::CallSessionState, st::view::call::CallView,
                          st::app::call::setting::CallSettingState, st::app::call::devices::CallDevicesState,
                          st::app::call::processors::CameraProcessorsState,
                          st::app::call::processors::AudioProcessorsState, st::app::call::screen::ScreenSourcesState,
                          st::app::call::metrics::CallMetricsState, record::CallRecordState,
                          transcribe::CallTranscriptState, settings::devices::live::CallLiveDevices,
                          view::layout::LayoutIntent>;

inline Bundle bundle() {
  return Bundle{st::app::call::session::CallSessionState::default_(),
                st::view::call::CallView::default_(),
                st::app::call::setting::CallSettingState::default_(),
                st::app::call::devices::CallDevicesState::default_(),
                st::app::call::processors::CameraProcessorsState::default_(),
                st::app::call::processors::AudioProcessorsState::default_(),
                st::app::call::screen::ScreenSourcesState::default_(),
                st::app::call::metrics::CallMetricsState::default_(),
                record::CallRecordState{},
                transcribe::CallTranscriptState{},
                settings::devices::live::CallLiveDevices{},
                view::layout::LayoutIntent{}};
}

}  // namespace quon_engine::features::call::shell
