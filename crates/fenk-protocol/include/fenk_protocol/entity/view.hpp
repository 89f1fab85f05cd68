#pragma once
// Readers the inbound dispatch calls by name: the account servers manifest
// (the one variable-length record) and the entity records with reader
// checks. Each returns the record or InvalidLayout; the caller logs
// "invalid <TypeName> payload" and drops the record.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fenk_protocol/entity/events.hpp"

namespace fenk_protocol::entity::view {

using primitives::Byte;
using primitives::SharedBytes;

template <class T>
using ReadResult = base::Result<T, ServiceErrorCode>;

// One entry of the account servers manifest.
struct ManifestEntry {
  enum class Kind : std::uint8_t { Server = 0, Folder = 1 };
  Kind kind = Kind::Server;
  std::uint8_t flag = 0;  // the service's flag byte, kept as received
  std::uint64_t id = 0;   // server (kind 0) or folder (kind 1)
  // Folder entries only.
  std::uint32_t color = 0;
  std::uint8_t collapsed = 0;
  std::string name;
  std::vector<std::uint64_t> server_ids;
};

// The ordered servers and server folders of an account (tag 0x3358fa57).
struct AccountServersManifest {
  static constexpr std::uint32_t TAG = 0x3358fa57;
  static constexpr std::string_view TYPE_NAME = "AccountServersManifest";
  std::uint16_t version = 0;  // kept as received; any value is accepted
  std::uint32_t tag = TAG;
  std::uint64_t account_id = 0;
  std::vector<ManifestEntry> entries;
};

// Refuses a record of 17 bytes or fewer, another tag, an entry of another
// kind, a truncated entry, a folder name that is not UTF-8 or fewer entries
// than the count. Bytes after the last entry are
// ignored. The entry list is bounded by the record's length, never by the
// count alone.
ReadResult<AccountServersManifest> parse_account_servers_manifest(std::span<const Byte> bytes);

ReadResult<server::invite::ServerInvite> parse_server_invite(SharedBytes bytes);
ReadResult<server::settings::ServerSettings> parse_server_settings(SharedBytes bytes);
ReadResult<dashboard::RoomMetadata> parse_room_metadata(SharedBytes bytes);
ReadResult<server::message::pin::ServerMessagePin> parse_server_message_pin(SharedBytes bytes);
ReadResult<account::keyset::Keyset> parse_keyset(SharedBytes bytes);

}  // namespace fenk_protocol::entity::view

namespace fenk_protocol::entity::call::push {

using primitives::Byte;

// The call layer event a participant or track push becomes.
enum class CallEventKind : std::uint8_t {
  ParticipantLeft,
  TrackStateChanged,
  TrackSubscribed,
  TrackUnsubscribed,
  TrackUnpublished,
};

// What the dispatch hands on: two u64 identifiers (the second 0 for the
// unpublished pushes that carry one) and, where given, a flag or byte.
struct CallPushEvent {
  CallEventKind kind;
  std::uint32_t tag;
  std::uint64_t first;
  std::uint64_t second;
  std::optional<std::uint8_t> byte;  // the raw byte at its offset
  bool flag() const noexcept { return byte.value_or(0) != 0; }
};

// Reads one of the fifteen participant and track pushes (and the two state
// request echoes). nullopt when the tag is not one of them, the length is not
// exactly its size, the version is not 1, or an echo's reply status is above 2.
std::optional<CallPushEvent> read_call_push(std::span<const Byte> bytes) noexcept;
// True when `tag` is one of the push tags read_call_push knows.
bool is_call_push_tag(std::uint32_t tag) noexcept;

}  // namespace fenk_protocol::entity::call::push

namespace fenk_protocol::entity::call::session::track {

// Writes the enabled byte (47) and stamps the time of change (31) with the
// current time, each through copy-on-write.
void set_enabled(CallSessionTrack& track, bool enabled);

}  // namespace fenk_protocol::entity::call::session::track

namespace fenk_protocol::entity::server::message::pin {

// The pin the client keeps for a ServerMessagePinCreated push: the push's
// u64 at 22, 14, 30 and 38 become the pin's fields at 6, 14, 22 and 30.
ServerMessagePin from_push(const events::server::message::pin::created::ServerMessagePinCreated& push);

}  // namespace fenk_protocol::entity::server::message::pin

namespace fenk_protocol::entity::primitives {

// A u64 flag set of the protocol, typed by a marker.
template <class Marker>
struct Flags {
  std::uint64_t data = 0;
  constexpr bool contains(std::uint64_t bits) const noexcept { return (data & bits) == bits; }
  friend constexpr bool operator==(Flags, Flags) = default;
};

}  // namespace fenk_protocol::entity::primitives

namespace fenk_protocol::entity::call::session::participant {

// Marker of the participant capability set (bits the service defines; this
// client advertises 3).
struct _CallSessionParticipantCapability {
  static constexpr std::string_view NAME = "_CallSessionParticipantCapability";
};
using CapabilitySet = primitives::Flags<_CallSessionParticipantCapability>;

// The u64 capability set at 66.
inline CapabilitySet capabilities(const CallSessionParticipant& p) noexcept { return {p.u64(66)}; }

}  // namespace fenk_protocol::entity::call::session::participant

namespace fenk_protocol::entity::state::app::store::response {

// Engine event: a balance received for the wallet, carried through the
// command queue.
struct ReceivedBalance {
  std::uint64_t balance = 0;
};

}  // namespace fenk_protocol::entity::state::app::store::response

namespace fenk_protocol::entity::state::view::energy_reaction {

// The energy reaction form's events, raised by the user interface.
struct OpenEnergyReaction {
  std::array<std::uint8_t, 33> target{};  // the packed reaction target
};
struct SetEnergyReactionAmount {
  std::string text;
};
struct ReviewEnergyReaction {};
struct BackEnergyReaction {};
struct DismissEnergyReaction {};

}  // namespace fenk_protocol::entity::state::view::energy_reaction

namespace fenk_protocol::entity::primitives::detail {
// "Flags { data: <data>, _marker: <marker> }" (entity/view.cpp).
fmt::format_context::iterator format_flags(fmt::format_context& ctx, std::uint64_t data, std::string_view marker);
}  // namespace fenk_protocol::entity::primitives::detail

template <class Marker>
struct fmt::formatter<fenk_protocol::entity::primitives::Flags<Marker>> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(fenk_protocol::entity::primitives::Flags<Marker> f,
                                       fmt::format_context& ctx) const {
    return fenk_protocol::entity::primitives::detail::format_flags(ctx, f.data, Marker::NAME);
  }
};
