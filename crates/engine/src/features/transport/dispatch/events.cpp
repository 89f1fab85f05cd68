/*
 * Builds, at compile time, the table that turns the tag of an event row into a typed trigger. The
 * protocol's .def rows expand into ALL, SORTED keeps those routed to Arm::Event, and a
 * static_assert checks the result against the routing table. At run time find goes from tag to
 * route row to entry without searching SORTED.
 */
#include "events.hpp"

#include <algorithm>
#include <array>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "routes.hpp"

namespace quon_engine::features::transport::dispatch::events {

namespace {

using fenk_protocol::entity::primitives::RecordView;

// No length is compared here; EventEntry::size is there for the caller to check first.
template <class T>
void trigger_record(ecs::Commands& commands, RecordView view) {
  commands.trigger(T::wrap(std::move(view)));
}

// Only the types of event rows get a trigger (and only theirs are
// instantiated). `event` marks them: comparing function addresses is not a
// constant expression under every compiler mode.
struct Candidate {
  EventEntry entry;
  bool event;
};
template <class T>
constexpr Candidate entry_of() {
  // The branch not taken is discarded, so T::SIZE and T::wrap need to exist only for types with an
  // event row.
  if constexpr (routes::is_event_tag(T::TAG)) {
    return {EventEntry{T::TAG, static_cast<std::uint32_t>(T::SIZE), &trigger_record<T>}, true};
  } else {
    return {EventEntry{T::TAG, 0, nullptr}, false};
  }
}

#undef FENK_REQUEST
#undef FENK_RECORD
#undef FENK_LIST
#undef FENK_DECLARED
#define FENK_REQUEST(NS, NAME, ...) entry_of<::fenk_protocol::entity::NS::NAME>(),
#define FENK_RECORD(NS, NAME, ...) entry_of<::fenk_protocol::entity::NS::NAME>(),
#define FENK_LIST(NS, NAME, ...) entry_of<::fenk_protocol::entity::NS::NAME>(),
#define FENK_DECLARED(NS, NAME) entry_of<::fenk_protocol::entity::NS::NAME>(),

constexpr Candidate ALL[] = {
#include "fenk_protocol/entity/records/state.def"
#include "fenk_protocol/entity/records/account.def"
#include "fenk_protocol/entity/records/auth.def"
#include "fenk_protocol/entity/records/server.def"
#include "fenk_protocol/entity/records/conversation.def"
#include "fenk_protocol/entity/records/call.def"
#include "fenk_protocol/entity/records/wallet.def"
};

constexpr std::size_t EVENT_COUNT = [] {
  std::size_t n = 0;
  for (const auto& c : ALL) n += c.event ? 1 : 0;
  return n;
}();

constexpr auto SORTED = [] {
  std::array<EventEntry, EVENT_COUNT> out{};
  std::size_t i = 0;
  for (const auto& c : ALL) {
    if (c.event) out[i++] = c.entry;
  }
  // Sorting puts equal tags side by side, which both the neighbour test and binary_search below
  // rely on.
  std::sort(out.begin(), out.end(), [](const EventEntry& a, const EventEntry& b) { return a.tag < b.tag; });
  return out;
}();

// Every event row has exactly one record type.
static_assert([] {
  for (std::size_t i = 1; i < SORTED.size(); ++i) {
    if (SORTED[i - 1].tag == SORTED[i].tag) return false;
  }
  for (const auto& r : routes::TABLE) {
    if (r.arm != routes::Arm::Event) continue;
    // Only tags are compared, so the probe's size 0 and null trigger do not matter.
    if (!std::binary_search(SORTED.begin(), SORTED.end(), EventEntry{r.tag, 0, nullptr},
                            [](const EventEntry& a, const EventEntry& b) { return a.tag < b.tag; })) {
      return false;
    }
  }
  return true;
}(), "every event row of the routing table has one record type");

}  // namespace

const EventEntry* find(std::uint32_t tag) noexcept {
  // The event rows are routed tags: the route's row index finds the entry.
  static const auto by_row = [] {
    std::array<const EventEntry*, routes::TABLE.size()> out{};
    // index_of cannot give -1 here, since SORTED holds only routed tags. The pointers stay valid
    // because SORTED has static storage duration.
    for (const auto& e : SORTED) out[static_cast<std::size_t>(routes::index_of(e.tag))] = &e;
    return out;
  }();
  const int row = routes::index_of(tag);
  // A known tag whose arm is not Event also gives null, as its slot was left empty.
  return row < 0 ? nullptr : by_row[static_cast<std::size_t>(row)];
}

}  // namespace quon_engine::features::transport::dispatch::events
