#pragma once
// The calls of the local test service: an in-memory registry of anonymous
// calls, their participants, published tracks and subscriptions, driven by
// the control records its clients send and answering with the records the
// service sends back.
//
// It speaks the client's call records: create, join and leave; track
// publish, state, subscribe and unsubscribe; and their voice-room forms,
// where a server's voice channel is one call that members join by naming
// the room (see set_voice_access). A room's call is reached only through
// the room's records, an anonymous call only through the anonymous ones. Each request is answered by a
// reply of its own type and request identifier whose error code (u16 at
// byte 15) is a service error code; pushes tell the members of a call what
// changed:
//   - CallSession, then every participant and track, to a member that
//     created or joined the call;
//   - CallSessionParticipant to every member when someone joins, and again
//     with the roster's present flag (0x10 at byte 62) cleared before the
//     participant-left push when someone leaves;
//   - CallSessionTrack to every member when a track is published;
//   - track state, subscribed, unsubscribed and unpublished pushes.
// A connection that closes or times out leaves every call it is in, as if
// it had sent a leave. A call ends when its last member leaves; its code is
// then unknown.
//
// Identifiers (calls, participants, tracks) are random, non-zero and unique
// in the registry. The call identifier is the call code's value.
//
// Not thread-safe: the QUIC core calls it on its I/O thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quon_test_service {

// Push tags: the small participant and track records the service pushes.
inline constexpr std::uint32_t PARTICIPANT_LEFT_TAG = 0x0d611dde;  // 30 bytes: call 6, participant 14
inline constexpr std::uint32_t TRACK_STATE_TAG = 0x6a2032ea;       // 31 bytes: call 6, track 14, participant 22, flag 30
inline constexpr std::uint32_t TRACK_SUBSCRIBED_TAG = 0x995d5c9c;  // 31 bytes: call 6, track 14, subscriber 22, 1 at 30
inline constexpr std::uint32_t TRACK_UNSUBSCRIBED_TAG = 0xf2664723;  // 30 bytes: call 6, track 14, subscriber 22
inline constexpr std::uint32_t TRACK_UNPUBLISHED_TAG = 0x41e8e090;   // 30 bytes: call 6, track 14, participant 22
// The roster flag of a participant who is in the call.
inline constexpr std::uint8_t PRESENT_FLAG = 0x10;

// One record for one connection.
struct Outgoing {
  std::uint64_t conn = 0;
  std::vector<std::uint8_t> record;
};

// Whether a voice-room request may enter the room of (server, channel): the
// refusing service error code (0: none) and the account it is made by.
struct VoiceAdmission {
  std::uint16_t refusal = 0;
  std::uint64_t account = 0;
};
using VoiceAccess = std::function<VoiceAdmission(std::uint64_t conn, std::span<const std::uint8_t> request,
                                                 std::uint64_t server, std::uint64_t channel)>;

struct CallRegistryOptions {
  // Members of one call at most; a join beyond it is refused with CallFull.
  std::size_t max_participants = 64;
  // Calls one connection may be in at once, and calls the service holds in
  // all; a create or join beyond either is refused with CallFull (the
  // service has no room for it), so a client cannot grow the registry
  // without bound.
  std::size_t max_calls_per_connection = 16;
  std::size_t max_calls = 4096;
  // Source of identifiers (0 and repeats are drawn again). Default: a
  // generator seeded from std::random_device.
  std::function<std::uint64_t()> random;
};

class CallRegistry {
 public:
  explicit CallRegistry(CallRegistryOptions options = {});
  ~CallRegistry();
  CallRegistry(const CallRegistry&) = delete;
  CallRegistry& operator=(const CallRegistry&) = delete;

  // Handles one control record that connection `conn` sent; returns what to
  // send, in order. Records that are no call request are ignored.
  std::vector<Outgoing> on_record(std::uint64_t conn, std::span<const std::uint8_t> record);
  // The tags on_record answers.
  static std::vector<std::uint32_t> tags();
  // Connection `conn` is gone: it leaves every call it is in.
  std::vector<Outgoing> on_disconnect(std::uint64_t conn);

  // Voice rooms: one call per (server, channel), entered by the members
  // `access` admits. Until it is set every voice-room request is refused
  // with NotImplemented.
  void set_voice_access(VoiceAccess access);
  // The call of the room, 0 when nobody is in it.
  std::uint64_t room_call(std::uint64_t server, std::uint64_t channel) const;

  std::size_t call_count() const;
  // Members of the call, 0 when there is no such call.
  std::size_t member_count(std::uint64_t call_id) const;
  // The connections subscribed to track `track_id` of call `call_id`, when
  // connection `conn` is the member that published that track; empty
  // otherwise (no one may send media in another member's name).
  std::vector<std::uint64_t> subscriber_connections(std::uint64_t conn, std::uint64_t call_id,
                                                    std::uint64_t track_id) const;

 private:
  struct State;
  struct Request;
  std::unique_ptr<State> state_;
};

// The text form of a call code: the Base58 text of its 8 big-endian bytes.
std::string call_code_text(std::uint64_t call_id);

}  // namespace quon_test_service
