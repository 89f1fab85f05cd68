#pragma once
// Application, view and form state records (held as components on the
// app-shell entity), their slot-list entries and the two notices the engine
// appends to its event queue. Most types are rows of records/state.def; the
// few with setters of their own are declared here.

#include <cstdint>
#include <span>
#include <string_view>

#include "fenk_protocol/entity/media_kind.hpp"
#include "fenk_protocol/entity/records/define.hpp"

#include "fenk_protocol/entity/records/state.def"

namespace fenk_protocol::entity::state {

using primitives::RecordView;

// The 10-byte state-changed notice {u16 1, u32 0x780ee5fd, u32 changed tag}.
RecordView encode_state_updated(std::uint32_t changed_tag);
// The 8-byte navigation record {u16 1, u32 0x4558250a, u8 screen, u8 back}.
RecordView encode_nav_changed(std::uint8_t screen, std::uint8_t back);

}  // namespace fenk_protocol::entity::state

namespace fenk_protocol::entity::state::app::nav {

// Screen codes of NavState byte 6.
enum class NavScreen : std::uint8_t {
  Loader = 0, NewUser = 1, EnterOtp = 2, SetupPin = 3, AccountList = 4, Unlock = 5, Dashboard = 6,
  ServerRoles = 7, RoleEditor = 8, EnableBiometric = 9, Wallet = 10, WalletSend = 11,
  WalletReceive = 12, WalletTopUp = 13, ServerSettings = 14, EnterEmail = 15,
};
std::string_view name(NavScreen screen) noexcept;

}  // namespace fenk_protocol::entity::state::app::nav

namespace fenk_protocol::entity::state::app::signup {

// Zeroes the `key_material` block of the record (the four seeds, bytes 34 to
// 226) in the buffer it holds, with no copy first: every holder of that
// buffer, a published copy of the record among them, loses the seeds. A
// record too short to hold the block is left as it is.
void wipe_key_material_in_place(SignupState& state) noexcept;

}  // namespace fenk_protocol::entity::state::app::signup

namespace fenk_protocol::entity::state::app::connection {

using namespace ::fenk_protocol::entity::primitives::layout;

// Connection status byte (536): the last status the transport reported.
enum class ConnectionStatus : std::uint8_t { Idle = 0, Connecting = 1, Connected = 2, Failed = 3 };
std::string_view name(ConnectionStatus status) noexcept;

// The connection's record: endpoint last dialled and the transport status.
struct ConnectionState
    : Plain<ConnectionState, 0xc6bb7a8b, 539, Kind::State, Fields<>, Inits<>,
            Checks<StrFits<6, 256>, StrFits<272, 256>>> {
  static constexpr std::string_view TYPE_NAME = "ConnectionState";
  static constexpr std::size_t HOST = 6, PORT = 270, CERT_HASH = 272, STATUS = 536;
  using Plain::Plain;

  std::string_view host() const noexcept { return str<256>(HOST); }
  std::uint16_t port() const noexcept { return u16(PORT); }
  std::string_view cert_hash() const noexcept { return str<256>(CERT_HASH); }
  std::uint8_t status() const noexcept { return u8(STATUS); }

  // Writes host, port and certificate hash (copy-on-write); a text longer than
  // 256 bytes is stored empty.
  void set_endpoint(std::string_view host, std::uint16_t port, std::string_view cert_hash);
  // Writes the status only when it differs; returns whether it changed.
  bool set_status(std::uint8_t status);
};

}  // namespace fenk_protocol::entity::state::app::connection

namespace fenk_protocol::entity::state::app::call {

// Status of the call session and the call view (byte 6 of both).
enum class CallStatus : std::uint8_t { Idle = 0, Creating = 1, Joining = 2, InCall = 3, Failed = 4, Leaving = 5 };
std::string_view name(CallStatus status) noexcept;

}  // namespace fenk_protocol::entity::state::app::call

namespace fenk_protocol::entity::state::app::call::session {

using namespace ::fenk_protocol::entity::primitives::layout;

// The call session: status, identity, call, local participant, last error,
// layout, featured track and up to 32 tiles (count at 33, slots from 44).
struct CallSessionState
    : WithSlots<CallSessionState, Plain<CallSessionState, 0x6a6d9ef5, 2092, Kind::State>, 33, 44, 64,
                CallSessionTile> {
  static constexpr std::string_view TYPE_NAME = "CallSessionState";
  static constexpr std::size_t STATUS = 6, IDENTITY = 7, CALL_ID = 15, LOCAL_PARTICIPANT = 23,
                               ERROR_CODE = 31, LAYOUT = 35, FEATURED_TRACK = 36;
  using WithSlots::WithSlots;

  CallStatus status() const noexcept { return static_cast<CallStatus>(u8(STATUS)); }
  void set_status(CallStatus s) { set<std::uint8_t>(STATUS, static_cast<std::uint8_t>(s)); }
  ServiceErrorCode last_error() const noexcept { return ServiceErrorCode::from_u16(u16(ERROR_CODE)); }
  // The status byte as stored, the error code as its u16 (0 = none); the
  // tile count is entry_count().
  FENK_FIELD(status_code, U8<6>)
  FENK_FIELD(identity_id, U64<7>)
  FENK_FIELD(call_id, U64<15>)
  FENK_FIELD(local_participant_id, U64<23>)
  FENK_FIELD(error_code, U16<31>)
  FENK_FIELD(layout, U8<35>)
  FENK_FIELD(featured_track, U64<36>)

  // Rewrites the tile list, layout byte and featured track only when one of
  // them differs (tiles compared image by image); returns whether it changed.
  bool set_session_list(std::span<const CallSessionTile> tiles, std::uint8_t layout,
                        std::uint64_t featured_track);
};

}  // namespace fenk_protocol::entity::state::app::call::session

namespace fenk_protocol::entity::state::app::call::setting {

enum class CaptureResolution : std::uint8_t { Auto = 0, P480 = 1, P720 = 2, P1080 = 3, P2160 = 4 };
enum class SettingVideoCodec : std::uint8_t { H264 = 0, H265 = 1, Vp8 = 2, Vp9 = 3, Av1 = 4, Auto = 5 };
enum class SettingRateControl : std::uint8_t { Vbr = 0, Cbr = 1 };
enum class AudioDspBackend : std::uint8_t { Native = 0, Custom = 1 };

}  // namespace fenk_protocol::entity::state::app::call::setting

namespace fenk_protocol::entity::state::app::call::processors {
enum class ProcessingMode : std::uint8_t { Mode0 = 0, Mode1 = 1, Mode2 = 2 };
}

namespace fenk_protocol::entity::state::app::call::devices {
enum class DeviceKind : std::uint8_t { Camera = 0, Microphone = 1, AudioOutput = 2, Other = 3 };
}

namespace fenk_protocol::entity::state::view::call {

using namespace ::fenk_protocol::entity::primitives::layout;
using app::call::CallStatus;
using ::fenk_protocol::entity::MediaKind;

// The call view: the call code to join at 6, the wanted switches of the
// local tracks at 14 (microphone, MediaKind::Audio), 15 (camera,
// MediaKind::Video) and 16 (screen share, MediaKind::ScreenShare), the
// join-tab choice at 17, the camera and microphone request states at 18 and
// 19. Data has no switch: the track accessors read and write the
// microphone's byte for it (callers check `has_view_switch` first).
struct CallView : Plain<CallView, 0x513f8372, 20, Kind::View> {
  static constexpr std::string_view TYPE_NAME = "CallView";
  static constexpr std::size_t STATUS = 6, MICROPHONE_REQUEST = 19;
  using Plain::Plain;

  FENK_FIELD(call_code, U64<6>)
  FENK_FIELD(microphone, U8<14>)
  FENK_FIELD(camera, U8<15>)
  FENK_FIELD(screen_share, U8<16>)
  FENK_FIELD(join_tab, U8<17>)
  FENK_FIELD(camera_request, U8<18>)
  FENK_FIELD(microphone_request, U8<19>)

  CallStatus status() const noexcept { return static_cast<CallStatus>(u8(STATUS)); }
  void set_status(CallStatus s) { set<std::uint8_t>(STATUS, static_cast<std::uint8_t>(s)); }
  // Offset of the wanted switch of the local track of `kind`.
  static constexpr std::size_t track_flag_offset(MediaKind kind) noexcept {
    return kind == MediaKind::Video ? 15 : kind == MediaKind::ScreenShare ? 16 : 14;
  }
  bool track_enabled(MediaKind kind) const noexcept { return track_switch(kind) != 0; }
  void set_track_enabled(MediaKind kind, bool on) { set_track_switch(kind, on ? 1 : 0); }
  // The wanted byte of the local track of `kind` as stored.
  std::uint8_t track_switch(MediaKind kind) const noexcept { return u8(track_flag_offset(kind)); }
  void set_track_switch(MediaKind kind, std::uint8_t v) { set<std::uint8_t>(track_flag_offset(kind), v); }
};

}  // namespace fenk_protocol::entity::state::view::call

namespace fenk_protocol::entity::state::view::connect {

using namespace ::fenk_protocol::entity::primitives::layout;

// The connect form: endpoint fields filled from the environment at start-up.
struct ConnectView
    : Plain<ConnectView, 0xdb0bce5c, 1330, Kind::View, Fields<>, Inits<>,
            Checks<StrFits<6, 256>, StrFits<272, 256>, StrFits<536, 256>, StrFits<800, 256>,
                   StrFits<1064, 256>>> {
  static constexpr std::string_view TYPE_NAME = "ConnectView";
  static constexpr std::size_t HOST = 6, PORT = 270, CERT_HASH = 272, WEBRTC_FINGERPRINT = 536,
                               WEBRTC_ICE_UFRAG = 800, WEBRTC_ICE_PASS = 1064, WEBRTC_PORT = 1328;
  using Plain::Plain;

  FENK_FIELD(host, Str<6, 256>)
  FENK_FIELD(port, U16<270>)
  std::string_view cert_hash() const noexcept { return str<256>(CERT_HASH); }
  std::string_view webrtc_fingerprint() const noexcept { return str<256>(WEBRTC_FINGERPRINT); }
  std::string_view webrtc_ice_ufrag() const noexcept { return str<256>(WEBRTC_ICE_UFRAG); }
  std::string_view webrtc_ice_pass() const noexcept { return str<256>(WEBRTC_ICE_PASS); }
  FENK_FIELD(webrtc_port, U16<1328>)
  // The stored length of the text field at `offset` (one of the offsets
  // above), whether or not its bytes are UTF-8.
  std::uint64_t text_length(std::size_t offset) const noexcept {
    return view().template fixed_string<256>(offset).stored_length();
  }

  // Text setters store a text longer than 256 bytes as empty.
  void set_text(std::size_t offset, std::string_view text) {
    set_str<256>(offset, FixedString<256>::from_str_or_empty(text));
  }
};

}  // namespace fenk_protocol::entity::state::view::connect
