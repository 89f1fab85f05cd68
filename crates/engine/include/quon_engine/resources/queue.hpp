#pragma once
// EventQueue: the records announcing what changed during one update (the
// 10-byte state-changed notices and the 8-byte navigation notice), in the
// order they were appended. Nothing reads them; `drain_events` empties the
// queue in `Last` every update, keeping the list's storage.
//
// Thread: main thread only, through ResMut (appenders are serialised by the
// scheduler).

#include <cstdint>
#include <optional>
#include <vector>

#include "fenk_protocol/entity/primitives/view.hpp"

namespace quon_engine::resources::queue {

struct EventQueue {
  std::vector<fenk_protocol::entity::primitives::RecordView> records;

  void push(fenk_protocol::entity::primitives::RecordView record) { records.push_back(std::move(record)); }
  // Appends the state-changed notice naming `subject_tag`. A notice of the
  // same subject right after the last one this made shares its bytes
  // (queued records are never written).
  void push_state_updated(std::uint32_t subject_tag);
  bool empty() const noexcept { return records.empty(); }

 private:
  std::uint32_t last_subject_ = 0;
  std::optional<fenk_protocol::entity::primitives::RecordView> last_notice_;
  std::size_t size() const noexcept { return records.size(); }
};

}  // namespace quon_engine::resources::queue
