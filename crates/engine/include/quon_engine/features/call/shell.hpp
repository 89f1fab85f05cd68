/*
 * Builds the tuple of start values for a call's shell components. Calling bundle() fills the tuple
 * slot by slot, mostly with default values, while the two processor records come from
 * processors(), which turns a short list of id and on/off pairs into slots and stores them in a
 * default record. Nothing is kept between calls.
 */
#pragma once
// The call feature's twelve components of the app-shell entity, in order,
// each at its call start value.

#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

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

// The processors' start values: camera processors 0 to 3 off at 50, audio
// processors 64 and 65 on and 66 off, at 100.
template <class Record>
Record processors(std::initializer_list<std::pair<std::uint8_t, bool>> ids, std::uint16_t value) {
  namespace procs = st::app::call::processors;
  std::vector<procs::ProcessorSlot> slots;
  // Slots keep the order of the list, and a repeated id would give two slots. The pair {64, true}
  // with value 100 becomes new_(64, 1, 100, 0).
  for (auto [id, on] : ids) slots.push_back(procs::ProcessorSlot::new_(id, on ? 1 : 0, value, 0));
  Record r = Record::default_();
  // Only the entries are replaced; whatever else the record holds stays at its default.
  r.set_entries(slots);
  return r;
}

inline Bundle bundle() {
  namespace procs = st::app::call::processors;
  // Values are matched to Bundle by position, so a component added or moved there must change here
  // too. Record appears only in the return type of processors(), so each call has to name it.
  return Bundle{st::app::call::session::CallSessionState::default_(),
                st::view::call::CallView::default_(),
                st::app::call::setting::CallSettingState::default_(),
                st::app::call::devices::CallDevicesState::default_(),
                processors<procs::CameraProcessorsState>({{0, false}, {1, false}, {2, false}, {3, false}}, 50),
                processors<procs::AudioProcessorsState>({{64, true}, {65, true}, {66, false}}, 100),
                st::app::call::screen::ScreenSourcesState::default_(),
                st::app::call::metrics::CallMetricsState::default_(),
                record::CallRecordState{},
                transcribe::CallTranscriptState{},
                settings::devices::live::CallLiveDevices{},
                view::layout::LayoutIntent{}};
}

}  // namespace quon_engine::features::call::shell
