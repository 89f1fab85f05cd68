/*
 * Decodes received bytes into values the app can use. The account manifest has entries of varying
 * length, so it is walked with a cursor that is checked against the bytes left before each read.
 * Call pushes of many shapes are reduced to one event type through a table of offsets, which makes
 * a new push a matter of adding a row. The remaining functions forward to a record's own parser,
 * update a track, build a pin from its push, or format flags.
 */
#include "fenk_protocol/entity/view.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace fenk_protocol::entity::view {

namespace {
// One error value serves every failure of the manifest parser.
const auto kInvalid = base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
namespace le = primitives::le;
}  // namespace

ReadResult<AccountServersManifest> parse_account_servers_manifest(std::span<const Byte> b) {
  // At least 18 bytes are needed: version 2, tag 4, account id 8, count 4. The version is kept in
  // the result but not tested.
  if (b.size() <= 17 || le::load<std::uint32_t>(b.data() + 2) != AccountServersManifest::TAG) return kInvalid;
  AccountServersManifest m;
  m.version = le::load<std::uint16_t>(b.data());
  m.account_id = le::load<std::uint64_t>(b.data() + 6);
  const std::uint32_t count = le::load<std::uint32_t>(b.data() + 14);
  std::size_t p = 18;
  // Every entry takes at least 10 bytes, so the count can never ask for more
  // entries than the record holds; don't reserve from the count alone.
  for (std::uint32_t i = 0; i < count; ++i) {
    // p stays at or below b.size(), because each step forward is checked first; the subtraction
    // therefore can't wrap.
    const std::size_t left = b.size() - p;
    if (left < 2) return kInvalid;
    ManifestEntry e;
    const Byte kind = b[p];
    e.flag = b[p + 1];
    if (kind == 0) {
      // A server entry is kind, flag and an 8-byte id: 1 + 1 + 8 = 10.
      if (left < 10) return kInvalid;
      e.kind = ManifestEntry::Kind::Server;
      e.id = le::load<std::uint64_t>(b.data() + p + 2);
      p += 10;
    } else if (kind == 1) {
      // The fixed part of a folder is kind, flag, id, color, collapsed and name length: 1 + 1 + 8
      // + 4 + 1 + 2 = 17. The name and the server ids follow it.
      if (left < 17) return kInvalid;
      e.kind = ManifestEntry::Kind::Folder;
      e.id = le::load<std::uint64_t>(b.data() + p + 2);
      e.color = le::load<std::uint32_t>(b.data() + p + 10);
      e.collapsed = b[p + 14];
      const std::size_t name_len = le::load<std::uint16_t>(b.data() + p + 15);
      p += 17;
      // left is out of date once p has moved, so the remainder is worked out again.
      if (b.size() - p < name_len) return kInvalid;
      std::string_view name(reinterpret_cast<const char*>(b.data() + p), name_len);
      if (!base::utf8::valid(name)) return kInvalid;
      e.name.assign(name);
      p += name_len;
      if (b.size() - p < 2) return kInvalid;
      const std::size_t n = le::load<std::uint16_t>(b.data() + p);
      p += 2;
      // Dividing the remainder avoids multiplying a count taken from the input. With 23 bytes
      // left, 23 / 8 = 2, so a count of 3 is refused before the resize.
      if ((b.size() - p) / 8 < n) return kInvalid;
      e.server_ids.resize(n);
      if (n > 0) std::memcpy(e.server_ids.data(), b.data() + p, n * 8);
      p += n * 8;
    } else {
      // The length of an unknown kind can't be told, so there is no way to step over it to the
      // next entry.
      return kInvalid;
    }
    m.entries.push_back(std::move(e));
  }
  // Bytes after the last counted entry are ignored.
  return m;
}

ReadResult<server::invite::ServerInvite> parse_server_invite(SharedBytes bytes) {
  return server::invite::ServerInvite::parse(std::move(bytes));
}
ReadResult<server::settings::ServerSettings> parse_server_settings(SharedBytes bytes) {
  return server::settings::ServerSettings::parse(std::move(bytes));
}
ReadResult<dashboard::RoomMetadata> parse_room_metadata(SharedBytes bytes) {
  return dashboard::RoomMetadata::parse(std::move(bytes));
}
ReadResult<server::message::pin::ServerMessagePin> parse_server_message_pin(SharedBytes bytes) {
  return server::message::pin::ServerMessagePin::parse(std::move(bytes));
}
ReadResult<account::keyset::Keyset> parse_keyset(SharedBytes bytes) {
  return account::keyset::Keyset::parse(std::move(bytes));
}

}  // namespace fenk_protocol::entity::view

namespace fenk_protocol::entity::call::push {

namespace {

// Describes where one push keeps its event fields. Offset 0 can mean "none" because the version
// occupies the start of every record. Offsets and sizes are single bytes, so a row can't describe
// a record above 255 bytes.
struct PushSpec {
  std::uint32_t tag;
  std::uint8_t size;
  CallEventKind kind;
  std::uint8_t first;   // offset of the first u64
  std::uint8_t second;  // offset of the second u64, 0 when there is none
  std::uint8_t byte;    // offset of the flag or byte, 0 when there is none
  bool echo;            // a state request echo: reply status at most 2
};

// Each row's size must cover its offsets, since read_call_push checks only the size before
// loading. In a 39-byte row with fields at 14, 22 and 38, the second id ends at 30 and the byte is
// the last one. Tags must be distinct, as find stops at the first match.
constexpr PushSpec kPushes[] = {
    {0x1cf45a7e, 22, CallEventKind::ParticipantLeft, 6, 14, 0, false},
    {0x0d611dde, 30, CallEventKind::ParticipantLeft, 6, 14, 0, false},
    {0x53e69e00, 30, CallEventKind::ParticipantLeft, 14, 22, 0, false},
    {0x6a2032ea, 31, CallEventKind::TrackStateChanged, 6, 14, 30, false},
    {0xa8301f66, 39, CallEventKind::TrackStateChanged, 14, 22, 38, false},
    {0x4996f52f, 42, CallEventKind::TrackStateChanged, 17, 33, 41, true},
    {0x10616395, 66, CallEventKind::TrackStateChanged, 49, 57, 65, true},
    {0x995d5c9c, 31, CallEventKind::TrackSubscribed, 14, 22, 30, false},
    {0x8733b98d, 39, CallEventKind::TrackSubscribed, 22, 30, 38, false},
    {0xf2664723, 30, CallEventKind::TrackUnsubscribed, 14, 22, 0, false},
    {0xea6bf41f, 38, CallEventKind::TrackUnsubscribed, 22, 30, 0, false},
    {0x51e9b8e7, 38, CallEventKind::TrackUnsubscribed, 22, 30, 0, false},
    {0x41e8e090, 30, CallEventKind::TrackUnpublished, 14, 0, 0, false},
    {0xa3724955, 38, CallEventKind::TrackUnpublished, 22, 0, 0, false},
    {0x69798fc6, 38, CallEventKind::TrackUnpublished, 22, 0, 0, false},
};

// The pointer refers to the static table, so it stays valid for the whole run.
const PushSpec* find(std::uint32_t tag) noexcept {
  for (const auto& s : kPushes) {
    if (s.tag == tag) return &s;
  }
  return nullptr;
}

}  // namespace

bool is_call_push_tag(std::uint32_t tag) noexcept { return find(tag) != nullptr; }

std::optional<CallPushEvent> read_call_push(std::span<const Byte> b) noexcept {
  if (b.size() < primitives::HEAD_SIZE || primitives::le::load<std::uint16_t>(b.data()) != 1) return std::nullopt;
  const std::uint32_t tag = primitives::le::load<std::uint32_t>(b.data() + 2);
  const PushSpec* s = find(tag);
  // An exact size match is what keeps the loads at the row's offsets inside the record.
  if (s == nullptr || b.size() != s->size) return std::nullopt;
  if (s->echo && b[primitives::REPLY_STATUS_OFFSET] > 2) return std::nullopt;
  CallPushEvent e{s->kind, tag, primitives::le::load<std::uint64_t>(b.data() + s->first),
                  s->second ? primitives::le::load<std::uint64_t>(b.data() + s->second) : 0, std::nullopt};
  if (s->byte != 0) e.byte = b[s->byte];
  return e;
}

}  // namespace fenk_protocol::entity::call::push

namespace fenk_protocol::entity::call::session::track {

void set_enabled(CallSessionTrack& track, bool enabled) {
  track.set<std::uint8_t>(47, enabled ? 1 : 0);
  // The time at byte 31 is renewed on every call, even when the flag keeps its value.
  track.set<std::int64_t>(31, primitives::now_micros());
}

}  // namespace fenk_protocol::entity::call::session::track

namespace fenk_protocol::entity::server::message::pin {

ServerMessagePin from_push(const events::server::message::pin::created::ServerMessagePinCreated& push) {
  // The first two ids are stored in the opposite order in the push, hence 22 before 14.
  return ServerMessagePin::new_(push.u64(22), push.u64(14), push.u64(30), push.u64(38));
}

}  // namespace fenk_protocol::entity::server::message::pin

namespace fenk_protocol::entity::primitives::detail {

fmt::format_context::iterator format_flags(fmt::format_context& ctx, std::uint64_t data, std::string_view marker) {
  // Doubled braces print as single ones: data 3 with marker x gives "Flags { data: 3, _marker: x
  // }".
  return fmt::format_to(ctx.out(), "Flags {{ data: {}, _marker: {} }}", data, marker);
}

}  // namespace fenk_protocol::entity::primitives::detail
