/*
 * Moves transport input into the engine's own messages. pump_transport splits the event stream
 * into connection status, control records and media, while pump_received_media takes media that
 * arrives as ReceivedMedia messages. Both media paths go through parse_media into the same Media
 * message store, and both report their counts to the optional statistics service.
 */
#include "quon_engine/features/transport/pump.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "quon_engine/features/common/event.hpp"
#include "vorla_framework/media/runtime/core/trace.hpp"

namespace quon_engine::features::transport::pump {

QUON_LOG_TARGET("quon_engine::features::transport::pump")

namespace tr = ::vorla_framework::transport;
using fenk_protocol::entity::relay::media::Media;
using fenk_protocol::entity::relay::media::MediaKind;
namespace primitives = ::fenk_protocol::entity::primitives;

namespace {

// Numbers the traced media records; never reset.
std::atomic<std::uint32_t> media_trace_counter{0};
constexpr std::uint32_t TRACED_MEDIA_RECORDS = 6;

std::string_view kind_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Audio: return "Audio";
    case MediaKind::Video: return "Video";
    case MediaKind::ScreenShare: return "ScreenShare";
    case MediaKind::Data: return "Data";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers can still
  // warn about a new enumerator that has no case.
  return "Data";
}

// The relay record moves from the transport's buffer type to the
// protocol's: one copy per media record. None for a record that does not
// parse (with its warning).
std::optional<Media> parse_media(const tr::SharedBytes& bytes) {
  auto parsed = Media::parse(bytes.span());
  if (!parsed) {
    log().warn("transport: dropping unparseable media record");
    return std::nullopt;
  }
  if (vorla_framework::media::runtime::core::trace::enabled()) {
    // fetch_add returns the old value, so records 0 to 5 are logged and the seventh gets n = 6 and
    // is only counted. Relaxed order is enough because the counter guards no other data.
    const std::uint32_t n = media_trace_counter.fetch_add(1, std::memory_order_relaxed);
    if (n < TRACED_MEDIA_RECORDS) {
      log().warn("[trace] transport media #{} {} {} bytes track=SnowflakeId({})", n, kind_name(parsed.value().kind()),
                 parsed.value().payload().size(), parsed.value().track_id());
    }
  }
  // The value is moved out last, as the trace above still reads its kind, payload and track.
  return std::move(parsed).value();
}

}  // namespace

std::uint32_t media_trace_count() noexcept { return media_trace_counter.load(std::memory_order_relaxed); }

void pump_transport(
    ecs::MessageReader<tr::TransportEvent> events,
    ecs::Single<ecs::Mut<fenk_protocol::entity::state::app::connection::ConnectionState>,
                ecs::With<common::shell::AppShell>>
        connection,
    ecs::ResMut<resources::queue::EventQueue> queue, ecs::Commands commands,
    ecs::MessageWriter<common::inbound::AppInbound> inbound, ecs::MessageWriter<Media> media,
    ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats) {
  std::uint64_t status_count = 0, control_count = 0, media_count = 0;
  auto state = connection.get();
  events.for_each([&](const tr::TransportEvent& event) {
    if (const auto* s = std::get_if<tr::TransportEvent::Status>(&event.value)) {
      // Marked for every status event, also a repeated one.
      state.set_changed();
      ++status_count;
      // The return ends the lambda for this event only. A false result means no queue entry and no
      // trigger, so a repeated ESTABLISHED does not fire ConnectionEstablished again, which would
      // make the wallet handlers reset their views.
      if (!state.bypass_change_detection().set_status(s->status)) return;
      queue->push_state_updated(fenk_protocol::entity::state::app::connection::ConnectionState::TAG);
      if (s->status == tr::STATUS_FAILED) commands.trigger(common::event::ConnectionFailed{});
      if (s->status == tr::STATUS_ESTABLISHED) commands.trigger(common::event::ConnectionEstablished{});
    } else if (const auto* c = std::get_if<tr::TransportEvent::Control>(&event.value)) {
      primitives::SharedBytes bytes = primitives::SharedBytes::copy_of(c->bytes);
      // The tag has to be read before the next line moves the bytes away.
      const std::uint32_t tag = primitives::RecordView(bytes).tag();  // 0 for bytes too short to hold one
      inbound.write(common::inbound::AppInbound{std::move(bytes), tag});
      ++control_count;
    } else if (const auto* m = std::get_if<tr::TransportEvent::Media>(&event.value)) {
      // Counted before parsing, so the statistics include records that parse_media drops.
      ++media_count;
      if (auto parsed = parse_media(m->bytes)) media.write(std::move(*parsed));
    }
  });
  if (stats && (media_count + control_count + status_count) > 0) {
    (*stats)->stats->count_pump_batch(media_count, control_count, status_count);
  }
}

bool received_media_due(ecs::MessageReader<ReceivedMedia> records, ecs::Res<ecs::Messages<Media>> media) {
  const bool imported = !records.is_empty();
  // Clearing marks the records as seen by this condition's reader, so the next pass is due only
  // for newer ones. pump_received_media has a reader of its own and still gets them. The emptiness
  // test must come first.
  records.clear();
  return imported || media->needs_rotation();
}

void pump_received_media(ecs::MessageReader<ReceivedMedia> records, ecs::ResMut<ecs::Messages<Media>> media,
                         ecs::Option<ecs::Res<resources::media::MediaStatsService>> stats) {
  // Writing past change detection leaves the decision to the end: three records that all fail to
  // parse, with no rotation, count as 3 in the statistics but wake no reader.
  ecs::Messages<Media>& store = media.bypass_change_detection();
  bool written = false;
  // Rotation comes before the writes, so the new records are not part of what this rotation ages.
  if (store.needs_rotation()) {
    store.rotate();
    written = true;
  }
  std::uint64_t count = 0;
  records.for_each([&](const ReceivedMedia& record) {
    ++count;
    if (auto parsed = parse_media(record.bytes)) {
      store.write(std::move(*parsed));
      written = true;
    }
  });
  // Readers are woken only by a store that moved.
  if (written) media.set_changed();
  if (stats && count > 0) (*stats)->stats->count_pump_batch(count, 0, 0);
}

}  // namespace quon_engine::features::transport::pump
