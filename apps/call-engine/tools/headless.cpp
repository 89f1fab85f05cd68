// quon-call-headless: the call engine without a window, for tests,
// benchmarks and trying a call from a terminal. It adds the engine's
// plugins and the call state layer, dials the service named by the engine's
// configuration (WEBTRANSPORT_HOSTNAME, WEBTRANSPORT_PORT,
// WEBTRANSPORT_CERT_HASH) and is driven by the call screens' commands, one
// per line on standard input:
//
//   create          the pre-call screen's Create
//   join CODE       the pre-call screen's Join with the code's text
//   leave           the in-call screen's Leave of the current call
//   mic on|off      the microphone switch (the pre-call screen's before a
//                   call, the in-call screen's during one)
//   camera on|off   the camera switch, the same way
//   share           in a call: lists the shareable screens and windows,
//                   picks the first one listed and switches the screen
//                   share on (the share picker's steps)
//   counts          reports the video counters below, once
//   suppression on|off, gain on|off, echo on|off
//                   the settings' noise suppression, automatic gain and
//                   echo cancellation switches (the microphone page's
//                   effect rows)
//   record          the in-call screen's record button: starts a take of
//                   the call into the Downloads folder, or stops the
//                   running one
//   record-video on|off
//                   the recording settings' "Record video" switch
//   record-format   reports what a take holds with the current settings
//   quit            ends the process (so does the end of the input)
//
// and by the account screens' commands:
//
//   new-user        moves to NewUser (its entry asks for a QR session)
//   new-account     NewUser's "create an account" (on to EnterEmail)
//   name TEXT       the sign-up form's display name
//   email TEXT      the sign-up form's address
//   invite TEXT     the invite field
//   signup          EnterEmail's submit (asks for the e-mail code)
//   code TEXT       the code field on EnterOtp
//   resend          EnterOtp's resend
//   signup-create   EnterOtp's confirm (creates the account)
//   load            the start-up loader (LoaderIntent)
//   setup-pin PIN   SetupPin's form with PIN typed twice, then its submit
//   biometric enable|skip
//                   EnableBiometric's two buttons
//   select ACCOUNT  AccountList's choice of an account
//   unlock PIN      Unlock's PIN field, then its submit
//   approve QRTEXT PIN
//                   approves the device showing QRTEXT: opens this
//                   device's keyset of the selected account with PIN,
//                   encapsulates a secret to the QR text's key, seals the
//                   account-encryption seed with it and sends the approval
//
// and by the account's own and its friends' intents:
//
//   username NAME   the username form with NAME (number 0), then its update
//   display-name NAME
//                   the profile form's display name, then the profile update
//   presence N      the presence form's byte with N, then its update
//   friend-request NAME
//                   a friend request by the username as typed
//   friend-account ACCOUNT
//                   a friend request by account identifier
//   friend-accept ACCOUNT, friend-decline ACCOUNT, friend-remove ACCOUNT
//                   accept, decline or remove that account
//
// and by server intents:
//
//   server-create NAME          the create form as the create prompt fills
//                               it (channel "general", role "member"), then
//                               the create
//   server-invite SERVER        an invite to SERVER for seven days
//   server-join-invite INVITE   a join by the invite's identifier
//   server-roles SERVER         the server's role list
//   server-members SERVER ROLE  the role's first page of members
//   server-role-create SERVER NAME
//                               a role with the create form's default mask
//   server-role-give SERVER ROLE ACCOUNT
//                               the role for that account
//   server-timeout SERVER ACCOUNT SECONDS, server-kick SERVER ACCOUNT
//                               moderation of that account
//   prompt-create NAME          the create prompt, NAME typed and confirmed
//   prompt-join TEXT            the join prompt, TEXT pasted and confirmed
//   server-post TEXT            a message to the channel the dashboard shows
//   server-pin MESSAGE          pins MESSAGE in that channel
//   server-react MESSAGE TEXT   the reaction prompt for MESSAGE, TEXT picked
//
// and by the voice room actions:
//
//   voice-toggle                the voice room button on the dashboard's
//                               selected channel (join, switch or leave)
//   voice-join SERVER CHANNEL   a join of that room (a switch when in another)
//   voice-leave                 leaves the room
//   voice-mute                  the room's microphone switch
//
// and by the conversation intents:
//
//   start TEXT      opens the start panel, types TEXT (an account code or
//                   a username) and submits it
//   open CONVERSATION
//                   opens that conversation (its messages, members,
//                   receipts and pins load)
//   send TEXT       the message form's text, then the send
//   edit MESSAGE TEXT
//                   the edit form on the open conversation's MESSAGE, then
//                   the update
//   delete MESSAGE  the same, then the delete
//
// and by the wallet and energy reaction intents:
//
//   wallet          opens the wallet (its refresh and the reaction inbox)
//   transfer ACCOUNT AMOUNT
//                   opens the send view, types AMOUNT and ACCOUNT, sends
//   react CONVERSATION MESSAGE AMOUNT
//                   an energy reaction of AMOUNT on a conversation message
//   reaction-totals CONVERSATION MESSAGE
//                   asks for the message's energy reaction totals
//
// and by the media intents:
//
//   media-base URL  the service's media base (the avatar fetch starts)
//   avatar-upload FILE TYPE
//                   the account avatar form with TYPE, then FILE's upload
//   attach FILE TYPE NAME [TEXT]
//                   FILE attached to a message with TEXT in the channel the
//                   dashboard shows
//   media-get KEY URL
//                   downloads a message's media into the media cache
//   gif-search TEXT an animated-picture search
//   gif-previews    asks for every listed result's preview
//
// What it sees goes to standard output, one line per change, each starting
// with "@ " (log lines go elsewhere or carry no such prefix):
//
//   @ connection STATUS                      0 idle, 1 connecting, 2 connected, 3 failed
//   @ call STATUS CALL_ID CODE PARTICIPANT   the session's status name, call, code text
//                                            and our participant identifier
//   @ tree LOCAL REMOTES                     LOCAL: 1 when our participant exists;
//                                            REMOTES: PARTICIPANT:TRACKS,... or "-"
//   @ error TEXT
//   @ video TRACK SEQUENCE COUNTER CAPTURED SHOWN W H
//                                            with --read-video: a picture a remote
//                                            video track presented, with the
//                                            slot's sequence number; COUNTER and
//                                            CAPTURED as the pattern camera drew
//                                            them, SHOWN when it was read (steady
//                                            clock, milliseconds modulo 2^32), its size
//   @ codec TRACK CODEC                      with --read-video: the MediaCodec of a
//                                            remote video track's arriving media
//   @ picture TRACK KIND W H                 with --read-video: the size of the
//                                            pictures a remote video track presents
//                                            (KIND 1 camera, 2 screen), when it
//                                            first shows and whenever it changes;
//                                            any picture, pattern or not
//   @ drawn FRAMES                           after "counts", with --synthetic-camera:
//                                            the pictures the pattern camera drew
//   @ sent TRACK FRAMES                      after "counts": a local video track's
//                                            records sent (one per encoded picture)
//   @ received TRACK FRAMES GAPS PRESENTED   after "counts": a remote video track's
//                                            records arrived, sequence numbers
//                                            skipped among them (records lost on the
//                                            way), pictures presented
//   @ ticks TRACK KIND local|remote TICKS    after "counts": the ticks a track's
//                                            pipeline thread has run (KIND 0
//                                            microphone, 1 camera, 2 screen)
//   @ counted                                ends the "counts" report
//   @ processing SUPPRESSION GAIN ECHO       the audio processor switches as the
//                                            settings hold them, each "on" or "off"
//   @ record STATE [TEXT]                    the recorder, when it changes:
//                                            "recording", "saved PATH",
//                                            "failed ERROR" or "idle"
//   @ record-format LINE                     after "record-format": the
//                                            recording settings' line
//   @ nav SCREEN                             the screen number (NavState)
//   @ signup STATUS ERROR ACCOUNT SESSION IDENTITY TRIES
//                                            SignupState: status, error code,
//                                            identifiers (0 until created),
//                                            whether the identity seed is set
//                                            ("identity" or "no-identity"), and
//                                            the code tries left
//   @ invite GATE REASON                     the invite gate and refusal reason
//   @ qr STATUS SESSION ACCOUNT ERROR TEXT   QrLoginState and, while approval
//                                            is awaited, the QR text ("-" otherwise)
//   @ loader STATUS BIOMETRIC SELECTED COUNT LoaderState
//   @ pin STATUS ERROR VALIDATION            SetupPinState and the PIN form's validation
//   @ unlock STATUS ERROR ACCOUNT            UnlockState and the account Unlock opens
//   @ session ACCOUNT SESSION                the signed-in session ("0 0" before)
//   @ approve RESULT                         "sent", or why no approval was sent
//   @ username CODE                          the username update's reply code
//   @ profile CODE                           the profile update's reply code
//   @ friend-request SUCCEEDED ACCOUNT       a friend request's outcome
//   @ friends IDS                            the stored friends, ascending,
//                                            comma-separated ("-": none)
//   @ incoming IDS, @ outgoing IDS           the friend request lists, the same way
//   @ presence ACCOUNT VALUE                 a stored profile's presence
//                                            (the last push, else the profile's)
//   @ server-created CODE SERVER             a server create's reply
//   @ server-invite CODE INVITE              an invite create's reply
//   @ server-joined CODE                     a join by invite's reply
//   @ server-selected SERVER                 a server selected after a create or join
//   @ server-roles CODE SERVER IDS           the reply to our server-roles and the
//                                            roles stored for the server
//   @ server-members CODE ROLE IDS           the reply to our server-members and the
//                                            accounts stored as the role's members
//                                            (the dashboard's own lists print nothing)
//   @ server-reply NAME CODE                 a role create, role give, time-out or
//                                            kick reply ("role-create", "role-give",
//                                            "timeout", "kick")
//   @ timeouts SERVER:END,...                the account's own time-outs ("-": none)
//   @ dashboard SERVER CHANNEL               the dashboard's selection, when it changes
//   @ voice-room CALL SERVER CHANNEL MUTED PARTICIPANTS
//                                            the voice room view, when it changes:
//                                            our microphone muted (1) or not (0),
//                                            IDENTITY:MUTED:LEVEL,... ("-": none)
//   @ prompt KIND CODE                       the open prompt, when it changes ("-": no code)
//   @ server-posted CODE MESSAGE             a message create's reply
//   @ server-messages-listed CODE TOTAL      a message list's reply
//   @ channel CHANNEL messages IDS pins IDS reactions MESSAGE:COUNT,...
//                                            what is stored for the channel shown,
//                                            when it changes
//   @ start OPEN STATUS ERROR                the start panel (ConversationView)
//   @ open CONVERSATION                      the open conversation (0: none)
//   @ conversations IDS                      the stored conversations of the account
//   @ messages IDS                           the stored conversation messages
//   @ message ID AUTHOR CONVERSATION HEX     a stored message, new or changed: its
//                                            author, conversation and whole record
//                                            in lower-case hexadecimal
//   @ receipt CONVERSATION ACCOUNT MESSAGE   a stored read receipt, new or moved
//   @ wallet STATUS BALANCE AVAILABLE SEQUENCE LEDGER ERROR
//                                            WalletState, when it changes
//   @ transfer STATUS ERROR RESULT           WalletSendState, when it changes
//   @ reaction STATUS ERROR                  the energy reaction form, when it changes
//   @ inbox in|out:SENDER:AMOUNT,...         the energy reaction inbox, newest
//                                            first ("-": empty)
//   @ reaction-total MESSAGE COUNT ENERGY    a stored energy reaction aggregate
//   @ avatar ACCOUNT HEX                     a stored account avatar, new or changed
//   @ block MESSAGE NAME METADATA            a block of a stored message, once
//   @ media KEY HEX                          asked message media, once it is cached
//   @ gifs ID:TITLE,...                      the animated-picture results ("-": none)
//   @ gif-preview ID HEX                     a result's preview, once it arrived
//
// No line carries a code, a PIN, a seed or a key other than the QR text's
// public key.
//
// QUON_INSTANCE_NAMESPACE, when set, names this client's data folder and its
// keyring entries.
//
// Options, for tests and benchmarks that listen to the call:
//
//   --synthetic-mic        the microphone is a synthetic device playing a
//                          1 kHz tone at half scale with a 5 ms click at
//                          every whole second of the steady clock
//   --tone HZ              the synthetic microphone's tone frequency
//   --bursts               the synthetic microphone plays, in every 2 s of
//                          the steady clock, 0.5 s of the tone at half
//                          scale, 0.5 s of pause, 0.5 s at a twentieth of
//                          full scale and 0.5 s of pause, with no clicks
//   --mic-noise PEAK       white noise of this peak added to the synthetic
//                          microphone's signal
//   --synthetic-camera     the camera is a pattern camera (1280 x 720 at
//                          30 fps, which the camera settings are set to)
//                          drawing two rows of 32 square cells at the
//                          top left, white for a set bit, low bit first: its
//                          frame counter (which goes on across reopenings of
//                          the camera), then the steady-clock milliseconds
//                          (modulo 2^32) of the frame's capture
//   --no-neural-audio      the neural audio models get no weights: the noise
//                          suppressor passes audio through and the voice
//                          detector stays on its energy detector, so a
//                          steady tone reaches the call as played (the
//                          networks rightly take a tone for noise)
//   --no-hevc-decode       the media layer offers no HEVC codec, so this
//                          client cannot decode HEVC and says so to the call
//   --read-video           reads every picture the remote video tracks
//                          present and reports the pattern's two numbers
//   --record-output FILE   audio output goes to one device that consumes
//                          48 kHz mono in 10 ms blocks at real time and
//                          appends each block to FILE: the steady-clock time
//                          of its first frame (int64 nanoseconds) and its
//                          480 float samples
//   --record-window        opens a plain 640 x 360 X11 window whose colour
//                          keeps changing and records it as the app's
//                          window when "Record video" is on (needs an X
//                          display)
//
// The loop sleeps in poll(2) on standard input and on an eventfd that the
// engine's worker sources signal, so it updates when something happened.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ecs/app/app.hpp"
#include "headless_media.hpp"
#include "headless_record.hpp"
#include "headless_wallet.hpp"
#include "event_loop_bridge/external.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_call_engine/plugin.hpp"
#include "quon_call_engine/state/effect.hpp"
#include "quon_call_engine/state/session.hpp"
#include "quon_call_engine/testing/pattern_camera.hpp"
#include "quon_engine/config.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/call/session/participant.hpp"
#include "quon_engine/features/common/event.hpp"
#include "quon_engine/features/common/shell.hpp"
#include "quon_engine/features/sets.hpp"
#include "quon_engine/plugin.hpp"
#include "platform/media/transform.hpp"
#include "quon_engine/features/call/session/participant/track/components.hpp"
#include "quon_engine/features/call/session/participant/track/pipeline.hpp"
#include "quon_engine/features/call/view.hpp"
#include "quon_engine/features/call/settings/apply.hpp"
#include "ecs/std_plugins/time.hpp"
#include "event_loop_bridge/config.hpp"
#include "quon_engine/features/auth/pin.hpp"
#include "quon_engine/features/auth/session.hpp"
#include "quon_engine/features/auth/unlock.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/account/server/member.hpp"
#include "quon_engine/features/dashboard/voice.hpp"
#include "quon_engine/resources/friend.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "quon_engine/resources/crypto/passphrase_worker.hpp"
#include "quon_engine/resources/crypto/secret.hpp"
#include "quon_engine/resources/storage/storage.hpp"
#include "vorla_framework/crypto/mlkem768.hpp"
#include "vorla_framework/crypto/seal.hpp"
#include "quon_engine/features/nav/nav.hpp"
#include "quon_engine/features/signup/otp.hpp"
#include "quon_engine/features/signup/signup.hpp"
#include "quon_engine/resources/queue.hpp"
#include "vorla_framework/media/processing/model_assets.hpp"
#include "vorla_framework/media/runtime/capture/camera/device.hpp"
#include "vorla_framework/media/runtime/capture/host/synthetic.hpp"
#include "vorla_framework/media/runtime/input/video/source/camera/service.hpp"
#include "vorla_framework/media/runtime/input/audio/source/native.hpp"
#include "vorla_framework/media/runtime/playback/service.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace {

namespace st = ::fenk_protocol::entity::state;
namespace cs = ::quon_call_engine::state::session;
namespace te = ::quon_engine::features::call::session::participant::track::entity;
namespace track_metrics = ::quon_engine::features::call::session::participant::track::metrics;
namespace track_pipeline = ::quon_engine::features::call::session::participant::track::pipeline;
using CallSessionParticipant = ::fenk_protocol::entity::call::session::participant::CallSessionParticipant;
using CallSessionTrack = ::fenk_protocol::entity::call::session::track::CallSessionTrack;
using quon_engine::features::common::shell::AppShell;

std::mutex say_mutex;

void say(const std::string& line) {
  std::lock_guard lock(say_mutex);  // the video reader thread reports too
  std::fputs(("@ " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

namespace cam = ::vorla_framework::media::runtime::capture::camera;
namespace rin = ::vorla_framework::media::runtime::input;
namespace pattern = ::quon_call_engine::testing::pattern;
using pattern::steady_ms;

// The pictures the pattern cameras of the process drew; the counter goes on
// across a camera's reopening.
const std::shared_ptr<std::atomic<std::uint32_t>> pattern_drawn = std::make_shared<std::atomic<std::uint32_t>>(0);

// Reads the pattern's numbers from a presented BGRA picture of any size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_pattern(const rin::VideoFrame& f) {
  if (f.format != rin::PixelFormat::Bgra || f.cpu() == nullptr) return std::nullopt;
  return pattern::read_numbers(f.plane(0), f.stride(0, std::size_t(f.width) * 4), 0, 0, f.width, f.height);
}

// --read-video: a thread that looks at every remote video slot every 2 ms
// and reports each new picture once, and each slot's picture size when it
// changes.
class VideoReader {
 public:
  using Slot = ::vorla_framework::media::runtime::output::video::VideoFrameSlot;
  VideoReader() : thread_([this] { run(); }) {}
  ~VideoReader() {
    stop_.store(true);
    thread_.join();
  }
  // Main thread: the slots of the remote video tracks now.
  struct Watch {
    std::uint64_t track = 0;
    std::uint8_t kind = 0;
    std::shared_ptr<Slot> slot;
  };
  void watch(std::vector<Watch> slots) {
    std::lock_guard lock(mutex_);
    for (Watch& s : slots) {
      bool known = false;
      for (const auto& w : watched_) known = known || w.slot.lock() == s.slot;
      if (!known) watched_.push_back({s.track, s.kind, s.slot, 0, 0, 0});
    }
  }

 private:
  struct Watched {
    std::uint64_t track;
    std::uint8_t kind;
    std::weak_ptr<Slot> slot;
    std::uint64_t seen;
    std::uint32_t width, height;  // the size last reported (0: none yet)
  };
  void run() {
    while (!stop_.load()) {
      {
        std::lock_guard lock(mutex_);
        std::erase_if(watched_, [](const Watched& w) { return w.slot.expired(); });
        for (auto& w : watched_) {
          auto slot = w.slot.lock();
          if (!slot) continue;
          auto frame = slot->latest_after(w.seen);
          if (!frame) continue;
          w.seen = frame->sequence;
          if (frame->frame.width != w.width || frame->frame.height != w.height) {
            w.width = frame->frame.width;
            w.height = frame->frame.height;
            say(fmt::format("picture {} {} {} {}", w.track, w.kind, w.width, w.height));
          }
          const std::uint32_t shown = steady_ms();
          if (auto numbers = read_pattern(frame->frame)) {
            say(fmt::format("video {} {} {} {} {} {} {}", w.track, frame->sequence, numbers->first, numbers->second,
                            shown, frame->frame.width, frame->frame.height));
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::mutex mutex_;
  std::vector<Watched> watched_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

ecs::Entity shell_of(ecs::World& w) { return *w.query<ecs::Entity, ecs::With<AppShell>>().begin(); }

// The lines that describe the world now; printed when they differ from the
// last ones.
struct Report {
  std::string connection, call, tree, nav, signup, invite, qr, loader, pin, unlock, session, friends, incoming,
      outgoing, start, open, conversations, messages, processing;
  std::map<std::uint64_t, std::uint8_t> presence;
  std::map<std::uint64_t, std::string> message;  // id -> its line
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> receipts;
};

std::string id_list(std::vector<std::uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (std::uint64_t id : ids) out += fmt::format("{}{}", out.empty() ? "" : ",", id);
  return out.empty() ? "-" : out;
}

// The friends, the request lists and the presences the engine holds.
void report_friends(ecs::World& w, Report& r) {
  namespace stored = ::quon_engine::resources::protocol::entity;
  std::vector<std::uint64_t> friends;
  for (const auto& e : w.query<const stored::StoredFriendEdge&>()) {
    friends.push_back(::fenk_protocol::entity::account::friends::FriendEdge::wrap(e.record).friend_id());
  }
  r.friends = "friends " + id_list(std::move(friends));
  if (const auto* lists = w.get_resource<::quon_engine::resources::friends::FriendRequestLists>()) {
    const auto ids = [](const auto& list) {
      std::vector<std::uint64_t> out;
      for (const auto& v : list) out.push_back(::fenk_protocol::entity::primitives::view::entity_id(v));
      return out;
    };
    r.incoming = "incoming " + id_list(ids(lists->incoming));
    r.outgoing = "outgoing " + id_list(ids(lists->outgoing));
  }
  for (auto [profile, kept] : w.query<const stored::StoredAccountProfile&, ecs::Opt<const stored::StoredAccountPresence&>>()) {
    const auto p = ::fenk_protocol::entity::account::profile::AccountProfile::wrap(profile.record);
    r.presence[p.account_id()] = kept ? kept->presence : p.presence();
  }
}

// The conversation panel and the stored conversations, messages and
// receipts.
void report_conversations(ecs::World& w, Report& r) {
  namespace stored = ::quon_engine::resources::protocol::entity;
  namespace rec = ::fenk_protocol::entity;
  if (const auto* v = w.get<st::app::conversation::ConversationView>(shell_of(w))) {
    r.start = fmt::format("start {} {} {}", v->start_open(), v->start_status(), v->start_error());
    r.open = fmt::format("open {}", v->open_conversation_id());
  }
  std::vector<std::uint64_t> conversations, messages;
  for (const auto& c : w.query<const stored::StoredAccountConversation&>()) {
    conversations.push_back(rec::conversation::AccountConversation::wrap(c.record).conversation_id());
  }
  for (const auto& m : w.query<const stored::StoredMessage&>()) {
    const auto message = rec::message::Message::wrap(m.record);
    if (message.server_id() != 0) continue;
    messages.push_back(message.message_id());
    std::string hex;
    for (std::uint8_t b : m.record.bytes()) hex += fmt::format("{:02x}", b);
    r.message[message.message_id()] = fmt::format("message {} {} {} {}", message.message_id(), message.author_id(),
                                                  message.container_id(), hex);
  }
  for (const auto& c : w.query<const stored::StoredMessageReadReceipt&>()) {
    const auto receipt = rec::message::MessageReadReceipt::wrap(c.record);
    r.receipts[{receipt.conversation_id(), receipt.account_id()}] = receipt.last_read_id();
  }
  r.conversations = "conversations " + id_list(std::move(conversations));
  r.messages = "messages " + id_list(std::move(messages));
}

void on_username_reply(
    ecs::On<::fenk_protocol::entity::events::account::username::update::AccountUsernameUpdateRequest> reply) {
  say(fmt::format("username {}", reply->view().raw_error_code()));
}
void on_profile_reply(
    ecs::On<::fenk_protocol::entity::events::account::profile::update::AccountProfileUpdateRequest> reply) {
  say(fmt::format("profile {}", reply->view().raw_error_code()));
}
void on_friend_request_done(ecs::On<::quon_engine::features::common::event::FriendRequestCreateCompleted> done) {
  say(fmt::format("friend-request {} {}", done->succeeded, done->account_id));
}

// The conversation lines of `now` that differ from `last`.
void say_conversation_changes(const Report& now, const Report& last) {
  for (auto field : {&Report::start, &Report::open, &Report::conversations, &Report::messages}) {
    if (!(now.*field).empty() && now.*field != last.*field) say(now.*field);
  }
  for (const auto& [id, line] : now.message) {
    auto was = last.message.find(id);
    if (was == last.message.end() || was->second != line) say(line);
  }
  for (const auto& [key, value] : now.receipts) {
    auto was = last.receipts.find(key);
    if (was == last.receipts.end() || was->second != value) {
      say(fmt::format("receipt {} {} {}", key.first, key.second, value));
    }
  }
}

Report report(ecs::World& w) {
  Report r;
  const ecs::Entity shell = shell_of(w);
  r.connection = fmt::format("connection {}", static_cast<int>(cs::connection_status(w.get<st::app::connection::ConnectionState>(shell))));
  const auto* state = w.get<st::app::call::session::CallSessionState>(shell);
  if (state != nullptr) {
    r.call = fmt::format("call {} {} {} {}", st::app::call::name(state->status()), state->call_id(),
                         state->call_id() != 0 ? cs::call_code_text(*state) : std::string("-"),
                         state->local_participant_id());
  }
  if (const auto* audio = w.get<st::app::call::processors::AudioProcessorsState>(shell)) {
    const auto entries = ::quon_call_engine::state::effect::processor_entries(*audio);
    auto switched = [&](std::uint8_t id) {
      for (const auto& e : entries) {
        if (e.id == id) return e.enabled ? "on" : "off";
      }
      return "off";
    };
    r.processing = fmt::format("processing {} {} {}", switched(0x40), switched(0x42), switched(0x41));
  }
  bool local = false;
  std::map<std::uint64_t, std::size_t> remotes;
  for (auto [p, rec, is_remote] : w.query<ecs::Entity, const CallSessionParticipant&, ecs::Has<te::Remote>>()) {
    if (!is_remote) {
      local = true;
      continue;
    }
    std::size_t tracks = 0;
    if (const auto* list = w.get<te::Tracks>(p)) tracks = list->size();
    remotes[rec.participant_id()] = tracks;
  }
  std::string list;
  for (const auto& [id, tracks] : remotes) list += fmt::format("{}{}:{}", list.empty() ? "" : ",", id, tracks);
  r.tree = fmt::format("tree {} {}", local ? 1 : 0, list.empty() ? "-" : list);
  namespace qs = ::quon_engine::features::auth::session;
  if (const auto* nav = w.get<st::app::nav::NavState>(shell)) r.nav = fmt::format("nav {}", nav->screen());
  if (const auto* s = w.get<st::app::signup::SignupState>(shell)) {
    const auto seed = s->identity_seed();
    const bool identity = std::any_of(seed.begin(), seed.end(), [](std::uint8_t b) { return b != 0; });
    const auto* policy = w.get<::quon_engine::features::signup::policy::SignupOtpPolicy>(shell);
    r.signup = fmt::format("signup {} {} {} {} {} {}", s->status(), s->error_code(), s->account_id(),
                           s->session_id(), identity ? "identity" : "no-identity",
                           policy != nullptr ? static_cast<int>(policy->attempts_left) : 0);
  }
  if (const auto* g = w.get<::quon_engine::features::signup::invite::SignupPlatformInvite>(shell)) {
    r.invite = fmt::format("invite {} {}", static_cast<int>(g->gate), static_cast<int>(g->reason));
  }
  if (const auto* q = w.get<st::app::qr::QrLoginState>(shell)) {
    const auto* pending = w.get<qs::create::PendingQrSession>(shell);
    const bool shown = pending != nullptr && q->status() == static_cast<std::uint8_t>(qs::QrStatus::AwaitingApproval);
    r.qr = fmt::format("qr {} {} {} {} {}", q->status(), q->session_id(),
                       q->account_id(), q->error_code(),
                       shown ? qs::qr_text(q->session_id(), pending->kem_public) : std::string("-"));
  }
  if (const auto* l = w.get<st::app::loader::LoaderState>(shell)) {
    r.loader = fmt::format("loader {} {} {} {}", l->status(), l->biometric_enabled(), l->selected_account_id(),
                           l->account_count());
  }
  if (const auto* p = w.get<st::app::pin::SetupPinState>(shell)) {
    const auto* v = w.get<::quon_engine::features::auth::pin::policy::SetupPinValidation>(shell);
    r.pin = fmt::format("pin {} {} {}", p->status(), p->error_code(), v ? static_cast<int>(v->value) : 0);
  }
  if (const auto* u = w.get<st::app::unlock::UnlockState>(shell)) {
    const auto* v = w.get<st::view::auth::unlock::UnlockView>(shell);
    r.unlock = fmt::format("unlock {} {} {}", u->status(), u->error_code(), v ? v->account_id() : 0);
  }
  r.session = "session 0 0";
  for (const auto& s : w.query<const ::fenk_protocol::entity::account::session::AccountSessionState&,
                               ecs::With<::quon_engine::features::common::account::Account>>()) {
    r.session = fmt::format("session {} {}", s.account_id(), s.session_id());
  }
  report_friends(w, r);
  report_conversations(w, r);
  return r;
}

// A PIN as the 24-byte image of a 16-byte text field.
std::array<std::uint8_t, 24> pin_image(std::string_view text) {
  std::array<std::uint8_t, 24> out{};
  using Pin = ::fenk_protocol::entity::primitives::string::FixedString<16>;
  Pin::try_from_str(text.substr(0, 16))->write_to(out.data());  // at most 16 bytes
  return out;
}

// The approving side of a QR sign-in: the keyset read, then opened on the
// passphrase worker, then the approval sent.
struct Approval {
  std::optional<::quon_engine::features::auth::session::QrContent> qr;
  ::quon_engine::resources::crypto::SecretBytes pin;
  std::uint64_t account_id = 0;
  std::uint64_t read_id = 0;
  std::uint64_t open_id = 0;
};

void approve_read(ecs::On<::quon_engine::features::auth::pump::StorageCompleted> done,
                  ecs::ResMut<::quon_engine::resources::crypto::PassphraseWorker> worker,
                  ecs::ResMut<client_transport::RequestId> ids, ecs::ResMut<Approval> approval) {
  if (approval->read_id == 0 || done->id != approval->read_id) return;
  approval->read_id = 0;
  namespace so = ::quon_engine::resources::storage;
  const auto* value = std::get_if<so::StorageOutcome::Value>(&done->outcome.value);
  if (!value || !value->bytes) return say("approve no keyset");
  auto sealed = ::quon_engine::resources::crypto::base64_decode(
      std::string_view(reinterpret_cast<const char*>(value->bytes->data()), value->bytes->size()));
  if (!sealed) return say("approve no keyset");
  approval->open_id = ids->next();
  worker->open(approval->open_id, std::move(approval->pin), std::move(*sealed));
  approval->pin = {};
}

void approve_open(ecs::On<::quon_engine::features::auth::pump::PassphraseCompleted> done,
                  ecs::Res<vorla_framework::transport::TransportService> transport, ecs::ResMut<Approval> approval) {
  if (approval->open_id == 0 || done->id != approval->open_id) return;
  approval->open_id = 0;
  namespace crypto = ::vorla_framework::crypto;
  namespace pin = ::quon_engine::features::auth::pin;
  if (!done->output) return say("approve wrong pin");
  const auto keyset = pin::keyset::parse_keyset(*done->output);
  if (!keyset || keyset->account_id() != approval->account_id) return say("approve wrong keyset");
  auto enc = crypto::mlkem768_encapsulate(approval->qr->kem_public);
  if (!enc) return say("approve encapsulation failed");
  crypto::Wiped<64> seed;
  std::copy_n(keyset->account_encryption_seed().begin(), 64, seed.data());
  crypto::SealKey key = enc->secret;
  auto sealed = crypto::seal_with_key(key, seed.array());
  crypto::wipe_bytes(key);
  if (!sealed || sealed->size() != 92) return say("approve seal failed");
  crypto::Sealed64 sealed64{};
  std::copy_n(sealed->begin(), 92, sealed64.begin());
  using Approved = ::fenk_protocol::entity::events::account::session::approved::AccountSessionApproved;
  const auto push = Approved::new_(approval->account_id, approval->qr->session_id, enc->ciphertext, sealed64);
  transport->send_control(vorla_framework::transport::SharedBytes::copy_of(push.bytes()));
  say("approve sent");
}

// A sign-up form field typed: written as the form layer writes it, then the
// form layer's change notice (which recomputes the view and clears a
// failure).
enum class SignupField { DisplayName, Email };
void set_signup_field(ecs::World& w, SignupField field, std::string_view text) {
  namespace fps = ::fenk_protocol::entity::primitives::string;
  using SignupView = st::view::signup::SignupView;
  {
    auto view = w.get_mut<SignupView>(shell_of(w));
    if (!view) return;
    if (field == SignupField::Email) {
      view->set_email(fps::FixedString<256>::from_str_or_empty(text));
    } else {
      view->set_display_name(fps::FixedString<64>::from_str_or_empty(text));
    }
  }
  w.trigger(::quon_engine::features::common::event::FormInputChanged{{}, SignupView::TAG});
}

void move_to(ecs::World& w, st::app::nav::NavScreen screen) {
  auto nav = w.get_mut<st::app::nav::NavState>(shell_of(w));
  if (!nav) return;
  ::quon_engine::features::nav::navigate(screen, false, *nav, w.resource<::quon_engine::resources::queue::EventQueue>());
  ecs::Commands commands = w.commands();
  ::quon_engine::features::nav::enter_screen(screen, commands);
}

namespace pb = ::vorla_framework::media::runtime::playback;
namespace host = ::vorla_framework::media::runtime::capture::host;
using MediaError = ::vorla_framework::media::runtime::MediaError;

// The file of --record-output; the streams of one device opened after
// another may overlap for a moment, so writes take the lock.
struct RecordingFile {
  std::mutex mutex;
  std::ofstream out;
};

// The output device of --record-output: renders 10 ms blocks of 48 kHz
// mono on its own thread at real time and writes them to a file.
class RecordingStream final : public pb::OutputStream {
 public:
  static constexpr std::uint32_t RATE = 48000;
  static constexpr std::size_t BLOCK = 480;

  RecordingStream(std::shared_ptr<RecordingFile> file, pb::RenderCallback render)
      : file_(std::move(file)), render_(std::move(render)), thread_([this] { run(); }) {}
  ~RecordingStream() override {
    stop_.store(true);
    thread_.join();
  }
  std::uint32_t sample_rate() const override { return RATE; }
  std::uint32_t channels() const override { return 1; }

 private:
  void run() {
    std::vector<float> block(BLOCK);
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * BLOCK / RATE);
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      std::this_thread::sleep_until(next);
      const std::int64_t at =
          std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
      next += period;
      render_(block);
      std::lock_guard lock(file_->mutex);
      file_->out.write(reinterpret_cast<const char*>(&at), sizeof at);
      file_->out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * sizeof(float)));
      file_->out.flush();
    }
  }

  std::shared_ptr<RecordingFile> file_;
  pb::RenderCallback render_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

class RecordingOutputHost final : public pb::OutputDeviceHost {
 public:
  explicit RecordingOutputHost(std::shared_ptr<RecordingFile> file) : file_(std::move(file)) {}
  base::Result<std::vector<pb::OutputDeviceEntry>, MediaError> enumerate() override {
    return std::vector<pb::OutputDeviceEntry>{{std::string("recording"), std::uint32_t{1}}};
  }
  base::Result<std::unique_ptr<pb::OutputStream>, MediaError> open_stream(const std::optional<std::string>&,
                                                                          pb::RenderCallback render) override {
    return std::unique_ptr<pb::OutputStream>(std::make_unique<RecordingStream>(file_, std::move(render)));
  }

 private:
  std::shared_ptr<RecordingFile> file_;
};

// The microphone (kind 0), camera (kind 1) or screen-share (kind 2) switch;
// the share has no pre-call switch.
void set_switch(ecs::World& w, std::uint8_t kind, bool enabled) {
  const auto* state = w.get<st::app::call::session::CallSessionState>(shell_of(w));
  if (state != nullptr && state->call_id() != 0) {
    w.trigger(cs::InCallCommand{
        cs::InCallCommand::TrackEnabled{fenk_protocol::entity::media_kind_of(kind).value_or(cs::MediaKind::Audio), enabled}});
  } else if (kind == 0) {
    w.trigger(cs::PrecallCommand{cs::PrecallCommand::MicrophoneEnabled{enabled}});
  } else if (kind == 1) {
    w.trigger(cs::PrecallCommand{cs::PrecallCommand::CameraEnabled{enabled}});
  }
}

// A "share" waiting for the listing of screens and windows.
bool share_pending = false;

// Once the listing has arrived: the first source is picked and the share
// switched on.
void continue_share(ecs::World& w) {
  if (!share_pending) return;
  const auto* listed = w.get<st::app::call::screen::ScreenSourcesState>(shell_of(w));
  if (listed == nullptr || listed->entries().empty()) return;
  share_pending = false;
  const auto first = listed->entries().front();
  w.trigger(::quon_engine::features::common::event::ScreenSourcePickIntent{{}, first.source_id(), first.kind()});
  set_switch(w, 2, true);
  w.flush();
}

// The "counts" report: what the sender drew and sent and what the receiver
// got, so a test tells pictures never sent (the capture's newest-frame rule,
// the load control's frame gate) from records lost on the way.
void report_counts(ecs::World& w, bool pattern_camera) {
  if (pattern_camera) say(fmt::format("drawn {}", pattern_drawn->load()));
  for (auto [rec, metrics, send, slot, remote] :
       w.query<const CallSessionTrack&, const track_metrics::TrackMetrics&,
               ecs::Opt<const track_metrics::SendMetrics&>, ecs::Opt<const te::VideoSlot&>, ecs::Has<te::Remote>>()) {
    const std::uint8_t kind = rec.kind();
    if (kind != 1 && kind != 2) continue;
    if (!remote) {
      // With what the send stage counted since the last update moved it.
      const std::uint64_t pending = send ? send->counters->frames.load() : 0;
      say(fmt::format("sent {} {}", rec.track_id(), metrics.frames + pending));
    } else {
      const std::uint64_t presented = slot ? slot->slot->published.load() : 0;
      say(fmt::format("received {} {} {} {}", rec.track_id(), metrics.frames, metrics.dropped, presented));
    }
  }
  for (auto [rec, handle, remote] :
       w.query<const CallSessionTrack&, const track_pipeline::PipelineHandle&, ecs::Has<te::Remote>>()) {
    say(fmt::format("ticks {} {} {} {}", rec.track_id(), rec.kind(), remote ? "remote" : "local", handle.ticks()));
  }
  say("counted");
}

bool pattern_camera = false;

// The account identifier after `prefix`, when the line starts with it.
std::optional<std::uint64_t> account_argument(std::string_view line, std::string_view prefix) {
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  return std::strtoull(std::string(line.substr(prefix.size())).c_str(), nullptr, 10);
}

// ---- servers

namespace servers {

namespace ev = ::quon_engine::features::common::event;
namespace sv = st::view::server;
namespace se = ::fenk_protocol::entity::events::server;
namespace rp = ::quon_engine::resources::protocol;

template <std::size_t N>
::fenk_protocol::entity::primitives::string::FixedString<N> text(std::string_view s) {
  return ::fenk_protocol::entity::primitives::string::FixedString<N>::from_str_truncated(s);
}
std::uint64_t number(std::string_view s) { return std::strtoull(std::string(s).c_str(), nullptr, 10); }
// The numbers of a line's words.
std::vector<std::uint64_t> numbers(std::string_view s) {
  std::vector<std::uint64_t> out;
  while (!s.empty()) {
    const auto space = s.find(' ');
    if (space != 0) out.push_back(number(s.substr(0, space)));
    if (space == std::string_view::npos) break;
    s.remove_prefix(space + 1);
  }
  return out;
}

// The requests of the last server-roles and server-members commands, whose
// replies are reported (the dashboard sends such lists of its own).
struct Asked {
  std::uint64_t roles = 0;
  std::uint64_t members = 0;
};

// The request the intent just triggered sent (0 when it refused).
std::uint64_t sent_by(ecs::World& w, std::uint64_t before) {
  w.flush();
  const std::uint64_t now = w.resource<client_transport::RequestId>().value;
  return now != before ? before + 1 : 0;
}

// A server command; false when the line is none.
bool command(ecs::World& w, std::string_view line) {
  const ecs::Entity shell = shell_of(w);
  const auto arg = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    return line.substr(prefix.size());
  };
  if (auto name = arg("server-create ")) {
    auto form = w.get_mut<sv::ServerCreateFormState>(shell);
    form->set_name(text<64>(*name));
    form->set_create_flag(1);
    form->set_channel_name(text<64>("general"));
    form->set_role_name(text<64>("member"));
    form->set_role_detail(text<128>("Default member role"));
    w.trigger(ev::ServerCreateIntent{});
  } else if (auto server = arg("server-invite ")) {
    auto form = w.get_mut<sv::invite::ServerInviteFormState>(shell);
    form->set_server_id(number(*server));
    form->set_setting(0);
    form->set_lifetime(604800);
    w.trigger(ev::ServerInviteCreateIntent{});
  } else if (auto invite = arg("server-join-invite ")) {
    w.get_mut<sv::invite::ServerJoinByInviteFormState>(shell)->set_invite_id(number(*invite));
    w.trigger(ev::ServerJoinByInviteIntent{});
  } else if (auto roles = arg("server-roles ")) {
    w.get_mut<sv::query::ServerQueryFormState>(shell)->set_server_id(number(*roles));
    const std::uint64_t before = w.resource<client_transport::RequestId>().value;
    w.trigger(ev::ServerRoleListIntent{});
    w.resource<Asked>().roles = sent_by(w, before);
  } else if (auto role = arg("server-role-create ")) {
    const auto space = role->find(' ');
    if (space == std::string_view::npos) return false;
    auto form = w.get_mut<sv::role::ServerRoleCreateFormState>(shell);
    form->set_server_id(number(role->substr(0, space)));
    form->set_name(text<64>(role->substr(space + 1)));
    w.trigger(ev::ServerRoleCreateIntent{});
  } else if (auto give = arg("server-role-give ")) {
    const auto n = numbers(*give);
    if (n.size() != 3) return false;
    auto form = w.get_mut<sv::role::ServerRoleMemberFormState>(shell);
    form->set_server_id(n[0]);
    form->set_role_id(n[1]);
    form->set_target_id(n[2]);
    w.trigger(ev::ServerRoleMemberCreateIntent{});
  } else if (auto timeout = arg("server-timeout ")) {
    const auto n = numbers(*timeout);
    if (n.size() != 3) return false;
    w.trigger(ev::ServerMemberTimeoutIntent{{}, n[0], n[1], n[2], {}});
  } else if (auto kick = arg("server-kick ")) {
    const auto n = numbers(*kick);
    if (n.size() != 2) return false;
    w.trigger(ev::ServerMemberKickIntent{{}, n[0], n[1], {}});
  } else if (auto members = arg("server-members ")) {
    const auto space = members->find(' ');
    if (space == std::string_view::npos) return false;
    auto query = w.get_mut<sv::query::ServerQueryFormState>(shell);
    query->set_server_id(number(members->substr(0, space)));
    query->set_role_id(number(members->substr(space + 1)));
    query->set_member_cursor(0);
    const std::uint64_t before = w.resource<client_transport::RequestId>().value;
    w.trigger(ev::ServerRoleMembersListIntent{});
    w.resource<Asked>().members = sent_by(w, before);
  } else {
    return false;
  }
  return true;
}

void on_created(ecs::On<se::create::ServerCreateRequest> reply) {
  say(fmt::format("server-created {} {}", reply->view().raw_error_code(), reply->server_id()));
}
void on_invite(ecs::On<se::invite::create::ServerInviteCreateRequest> reply) {
  say(fmt::format("server-invite {} {}", reply->view().raw_error_code(), reply->invite_id()));
}
void on_joined(ecs::On<se::join_by_invite::ServerJoinByInviteRequest> reply) {
  say(fmt::format("server-joined {}", reply->view().raw_error_code()));
}
void on_selected(ecs::On<ev::ServerSelected> selected) { say(fmt::format("server-selected {}", selected->server_id)); }
void on_roles(ecs::On<se::role::list::ServerRoleListRequest> reply, ecs::Res<rp::ProtocolRegistry> registry,
              ecs::Query<const rp::entity::StoredServerRole&> roles, ecs::Res<Asked> asked) {
  if (asked->roles == 0 || reply->view().request_id() != asked->roles) return;
  std::vector<std::uint64_t> ids;
  for (ecs::Entity e : registry->group(rp::Group::RolesByServer, reply->server_id())) {
    if (auto r = roles.get(e)) ids.push_back(::fenk_protocol::entity::server::role::ServerRole::wrap(r->record).role_id());
  }
  say(fmt::format("server-roles {} {} {}", reply->view().raw_error_code(), reply->server_id(), id_list(ids)));
}
void on_members(ecs::On<se::role::member::list::ServerRoleMembersListRequest> reply,
                ecs::Res<rp::ProtocolRegistry> registry, ecs::Query<const rp::entity::StoredServerRoleMember&> held,
                ecs::Res<Asked> asked) {
  if (asked->members == 0 || reply->view().request_id() != asked->members) return;
  std::vector<std::uint64_t> ids;
  for (ecs::Entity e : registry->group(rp::Group::RoleMembersByRole, reply->role_id())) {
    if (auto m = held.get(e)) {
      ids.push_back(::fenk_protocol::entity::server::role::ServerRoleMember::wrap(m->record).account_id());
    }
  }
  say(fmt::format("server-members {} {} {}", reply->view().raw_error_code(), reply->role_id(), id_list(ids)));
}

template <class Reply>
void on_reply(ecs::On<Reply> reply, std::string_view name) {
  say(fmt::format("server-reply {} {}", name, reply->view().raw_error_code()));
}
void on_role_created(ecs::On<se::role::create::ServerRoleCreateRequest> r) { on_reply(r, "role-create"); }
void on_role_given(ecs::On<se::role::member::create::ServerRoleMemberCreateRequest> r) { on_reply(r, "role-give"); }
void on_timeout(ecs::On<se::member::timeout::ServerMemberTimeoutRequest> r) { on_reply(r, "timeout"); }
void on_kick(ecs::On<se::member::kick::ServerMemberKickRequest> r) { on_reply(r, "kick"); }

// The account's own time-outs, whenever they change (an expiry shows at the
// first update past its end).
void report_timeouts(ecs::Res<::quon_engine::features::account::server::member::AccountTimeouts> timeouts) {
  if (!timeouts.is_changed()) return;
  std::vector<std::pair<std::uint64_t, std::int64_t>> held(timeouts->by_server.size());
  std::transform(timeouts->by_server.begin(), timeouts->by_server.end(), held.begin(),
                 [](const auto& kv) { return std::pair{kv.first, kv.second.ends_us}; });
  std::sort(held.begin(), held.end());
  std::string out;
  for (const auto& [server, end] : held) out += fmt::format("{}{}:{}", out.empty() ? "" : ",", server, end);
  say("timeouts " + (out.empty() ? std::string("-") : out));
}

void report_dashboard(
    ecs::Query<ecs::Ref<st::app::dashboard::DashboardView>, ecs::With<AppShell>> views) {
  for (auto v : views) {
    if (v.is_changed()) say(fmt::format("dashboard {} {}", v->selected_server_id(), v->selected_channel_id()));
  }
}

void add_observers(ecs::App& app) {
  app.init_resource<Asked>();
  app.add_systems(ecs::Update, ecs::system<&report_dashboard>());
  app.add_observer<&on_role_created>();
  app.add_observer<&on_role_given>();
  app.add_observer<&on_timeout>();
  app.add_observer<&on_kick>();
  app.add_systems(ecs::Update, ecs::system<&report_timeouts>());
  app.add_observer<&on_created>();
  app.add_observer<&on_invite>();
  app.add_observer<&on_joined>();
  app.add_observer<&on_selected>();
  app.add_observer<&on_roles>();
  app.add_observer<&on_members>();
}

}  // namespace servers

namespace voice {

namespace dv = ::quon_engine::features::dashboard::voice;
namespace ev = ::quon_engine::features::common::event;
using servers::numbers;

// A voice room command; false when the line is none.
bool command(ecs::World& w, std::string_view line) {
  if (line == "voice-toggle") {
    w.trigger(ev::VoiceRoomToggled{});
  } else if (line == "voice-leave") {
    w.trigger(ev::VoiceRoomLeft{});
  } else if (line == "voice-mute") {
    w.trigger(ev::VoiceMuteToggled{});
  } else if (line.rfind("voice-join ", 0) == 0) {
    const auto n = numbers(line.substr(11));
    if (n.size() != 2) return false;
    w.trigger(ev::VoiceRoomJoinRequested{{}, n[0], n[1]});
  } else {
    return false;
  }
  return true;
}

void report_voice_room(ecs::Query<ecs::Ref<dv::VoiceRoom>, ecs::With<AppShell>> rooms) {
  for (auto room : rooms) {
    if (!room.is_changed()) continue;
    std::string people;
    for (const auto& p : room->participants) {
      people += fmt::format("{}{}:{}:{}", people.empty() ? "" : ",", p.identity, p.muted ? 1 : 0, p.level);
    }
    say(fmt::format("voice-room {} {} {} {} {}", room->call, room->server, room->channel,
                    room->microphone_muted ? 1 : 0, people.empty() ? std::string("-") : people));
  }
}

void add_observers(ecs::App& app) { app.add_systems(ecs::PostUpdate, ecs::system<&report_voice_room>()); }

}  // namespace voice

// The dashboard's prompts and the messages of the channel it shows.
namespace channel_messages {

namespace sv = st::view::server;
namespace ev = ::quon_engine::features::common::event;
namespace rp = ::quon_engine::resources::protocol;
using servers::number;
using servers::text;
using st::app::dashboard::DashboardPromptView;
using st::app::dashboard::DashboardView;

// A prompt or channel message command; false when the line is none.
bool command(ecs::World& w, std::string_view line) {
  const ecs::Entity shell = shell_of(w);
  const auto arg = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    return line.substr(prefix.size());
  };
  const auto& view = *w.get<DashboardView>(shell);
  const std::uint64_t server = view.selected_server_id();
  const std::uint64_t channel = view.selected_channel_id();
  if (auto name = arg("prompt-create ")) {
    w.trigger(ev::ServerCreatePromptOpened{});
    w.flush();
    w.get_mut<DashboardPromptView>(shell)->set_name(text<64>(*name));
    w.trigger(ev::ServerCreateConfirmed{});
  } else if (auto code = arg("prompt-join ")) {
    w.trigger(ev::ServerJoinPromptOpened{});
    w.flush();
    w.get_mut<DashboardPromptView>(shell)->set_code(text<128>(*code));
    w.trigger(ev::ServerJoinConfirmed{});
  } else if (auto body = arg("server-post ")) {
    auto form = w.get_mut<sv::message::ServerChannelMessageFormState>(shell);
    form->set_server_id(server);
    form->set_channel_id(channel);
    form->set_text(::fenk_protocol::entity::primitives::string::FixedString<512>::from_str_truncated(*body));
    w.trigger(ev::ServerChannelMessageCreateIntent{});
  } else if (auto pinned = arg("server-pin ")) {
    w.trigger(ev::ServerMessagePinIntent{{}, server, channel, number(*pinned)});
  } else if (auto react = arg("server-react ")) {
    const auto space = react->find(' ');
    if (space == std::string_view::npos) return false;
    w.trigger(ev::ReactionPromptOpened{{}, number(react->substr(0, space))});
    w.flush();
    w.trigger(ev::ReactionPicked{{}, text<32>(react->substr(space + 1))});
  } else {
    return false;
  }
  return true;
}

void on_posted(ecs::On<::fenk_protocol::entity::events::messaging::create::ServerChannelMessageCreateRequest> reply) {
  say(fmt::format("server-posted {} {}", reply->view().raw_error_code(), reply->message_id()));
}
void on_listed(ecs::On<::fenk_protocol::entity::events::messaging::get::ServerChannelMessageListRequest> reply) {
  say(fmt::format("server-messages-listed {} {}", reply->view().raw_error_code(), reply->total()));
}

void report_prompt(ecs::Query<ecs::Ref<DashboardPromptView>, ecs::With<AppShell>> prompts) {
  for (auto p : prompts) {
    if (p.is_changed()) say(fmt::format("prompt {} {}", p->kind(), p->code().empty() ? "-" : p->code()));
  }
}

// What the registry holds for the channel shown, when it changes.
void report_channel(ecs::Query<const DashboardView&, ecs::With<AppShell>> views, ecs::Res<rp::ProtocolRegistry> registry,
                    ecs::Query<const rp::entity::StoredMessage&> messages,
                    ecs::Query<const rp::entity::StoredMessageReaction&> reactions, ecs::Local<std::string> last) {
  if (!registry.is_changed()) return;
  for (const DashboardView& v : views) {
    const std::uint64_t channel = v.selected_channel_id();
    std::vector<std::uint64_t> ids;
    std::string counts;
    for (ecs::Entity e : registry->group(rp::Group::MessagesByContainer, channel)) {
      auto m = messages.get(e);
      if (!m) continue;
      const std::uint64_t id = ::fenk_protocol::entity::message::Message::wrap(m->record).message_id();
      ids.push_back(id);
      if (auto r = registry->find(0xa48037fb, id)) {
        if (auto held = reactions.get(*r)) {
          using Reply = ::fenk_protocol::entity::events::server::message::reaction::get::MessageReactionGetRequest;
          counts += fmt::format("{}{}:{}", counts.empty() ? "" : ",", id, Reply::wrap(held->record).reaction_count());
        }
      }
    }
    const auto pins = registry->pinned_message_ids(channel);
    const std::string line = fmt::format("channel {} messages {} pins {} reactions {}", channel, id_list(ids),
                                         id_list({pins.begin(), pins.end()}), counts.empty() ? "-" : counts);
    if (line != *last) say(line);
    *last = line;
  }
}

void add_observers(ecs::App& app) {
  app.add_observer<&on_posted>();
  app.add_observer<&on_listed>();
  app.add_systems(ecs::Update, ecs::system<&report_prompt>());
  // After the inbound records of the update are stored, so a message shows
  // in the update that received it.
  app.add_systems(ecs::Update, ecs::system<&report_channel>().after(::quon_engine::features::EngineSet::Sync));
}

}  // namespace channel_messages

// The conversation commands; false when `line` is none of them.
bool conversation_command(ecs::World& w, std::string_view line) {
  if (line.rfind("start ", 0) == 0) {
    namespace event = ::quon_engine::features::common::event;
    w.trigger(event::ConversationStartOpened{});
    w.flush();
    w.get_mut<st::app::conversation::ConversationView>(shell_of(w))
        ->set_start_input(::fenk_protocol::entity::primitives::string::FixedString<64>::from_str_truncated(line.substr(6)));
    w.trigger(event::ConversationStartSubmitted{});
  } else if (auto open = account_argument(line, "open ")) {
    w.trigger(::quon_engine::features::common::event::ConversationOpened{{}, *open});
  } else if (line.rfind("send ", 0) == 0) {
    w.get_mut<st::view::conversation::message::ConversationMessageFormState>(shell_of(w))
        ->set_text(::fenk_protocol::entity::primitives::string::FixedString<512>::from_str_truncated(line.substr(5)));
    w.trigger(::quon_engine::features::common::event::ConversationSendMessageIntent{});
  } else if (line.rfind("edit ", 0) == 0 || line.rfind("delete ", 0) == 0) {
    const bool edit = line[0] == 'e';
    std::string_view rest = line.substr(edit ? 5 : 7);
    const std::size_t space = rest.find(' ');
    const std::uint64_t message = std::strtoull(std::string(rest.substr(0, space)).c_str(), nullptr, 10);
    const std::string_view text = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    const ecs::Entity shell = shell_of(w);
    const std::uint64_t open_id = w.get<st::app::conversation::ConversationView>(shell)->open_conversation_id();
    auto form = w.get_mut<st::view::conversation::message::ConversationMessageEditFormState>(shell);
    form->set_conversation_id(open_id);
    form->set_message_id(message);
    form->set_text(::fenk_protocol::entity::primitives::string::FixedString<512>::from_str_truncated(text));
    namespace event = ::quon_engine::features::common::event;
    if (edit) {
      w.trigger(event::ConversationMessageUpdateIntent{});
    } else {
      w.trigger(event::ConversationMessageDeleteIntent{});
    }
  } else {
    return false;
  }
  return true;
}

// The observers that approve a QR sign-in and report replies.
void add_reporters(ecs::App& app) {
  app.add_observer<&approve_read>();
  app.add_observer<&approve_open>();
  app.add_observer<&on_username_reply>();
  app.add_observer<&on_friend_request_done>();
  servers::add_observers(app);
  voice::add_observers(app);
  channel_messages::add_observers(app);
}

// "suppression on", "gain off", "echo on" and so on: the audio processor's
// id and the switch's new state.
std::optional<std::pair<std::uint8_t, bool>> processor_switch(std::string_view line) {
  static constexpr std::pair<std::string_view, std::uint8_t> NAMES[] = {
      {"suppression ", 0x40}, {"echo ", 0x41}, {"gain ", 0x42}};
  for (const auto& [name, id] : NAMES) {
    if (line.rfind(name, 0) != 0) continue;
    const std::string_view state = line.substr(name.size());
    if (state == "on" || state == "off") return std::pair{id, state == "on"};
  }
  return std::nullopt;
}

// One command line; false for quit.
bool command(ecs::World& w, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (line == "quit") return false;
  if (line == "create") {
    w.trigger(cs::PrecallCommand{cs::PrecallCommand::Create{}});
  } else if (line.rfind("join ", 0) == 0) {
    const auto code = cs::parse_join_code(line.substr(5));
    if (!code) {
      say("error not a call code");
    } else {
      w.trigger(cs::PrecallCommand{cs::PrecallCommand::Join{*code}});
    }
  } else if (line == "mic on" || line == "mic off") {
    set_switch(w, 0, line == "mic on");
  } else if (line == "camera on" || line == "camera off") {
    set_switch(w, 1, line == "camera on");
  } else if (line == "share") {
    share_pending = true;
    w.trigger(::quon_engine::features::common::event::ScreenSourcesUpdateIntent{});
  } else if (line == "counts") {
    report_counts(w, pattern_camera);
  } else if (auto processor = processor_switch(line)) {
    namespace effect = ::quon_call_engine::state::effect;
    w.trigger(effect::CallEffectUpdate{effect::EffectEdit{effect::EffectEdit::Enabled{processor->second}},
                                       processor->first, true});
  } else if (line == "leave") {
    const auto* state = w.get<st::app::call::session::CallSessionState>(shell_of(w));
    w.trigger(cs::InCallCommand{cs::InCallCommand::Leave{state != nullptr ? state->call_id() : 0}});
  } else if (line == "new-user") {
    move_to(w, st::app::nav::NavScreen::NewUser);
  } else if (line == "new-account") {
    w.trigger(::quon_engine::features::common::event::AccountCreateButtonClicked{});
  } else if (line.rfind("name ", 0) == 0) {
    set_signup_field(w, SignupField::DisplayName, line.substr(5));
  } else if (line.rfind("email ", 0) == 0) {
    set_signup_field(w, SignupField::Email, line.substr(6));
  } else if (line.rfind("invite ", 0) == 0 || line == "invite") {
    w.trigger(::quon_engine::features::common::event::SignupPlatformInviteChanged{
        {}, std::string(line.size() > 7 ? line.substr(7) : std::string_view{})});
  } else if (line == "signup") {
    w.trigger(::quon_engine::features::common::event::SignupIntent{});
  } else if (line.rfind("code ", 0) == 0) {
    const std::string_view text = line.substr(5);
    ::quon_engine::features::common::event::SignupOtpChanged typed;
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 8), typed.text.begin());
    typed.length = std::min<std::size_t>(text.size(), 8);
    w.trigger(typed);
  } else if (line == "resend") {
    w.trigger(::quon_engine::features::common::event::SignupResendIntent{});
  } else if (line == "signup-create") {
    w.trigger(::quon_engine::features::common::event::SignupCreateIntent{});
  } else if (line == "load") {
    w.trigger(::quon_engine::features::common::event::LoaderIntent{});
  } else if (line.rfind("setup-pin ", 0) == 0) {
    ::quon_engine::features::common::event::SetupPinChanged typed;
    typed.pin = vorla_framework::crypto::Wiped<24>(pin_image(line.substr(10)));
    typed.confirmation = typed.pin;
    w.trigger(std::move(typed));
    w.flush();
    w.trigger(::quon_engine::features::common::event::SetupPinIntent{});
  } else if (line == "biometric enable") {
    w.trigger(::quon_engine::features::common::event::BiometricEnableIntent{});
  } else if (line == "biometric skip") {
    w.trigger(::quon_engine::features::common::event::BiometricSkipIntent{});
  } else if (line.rfind("select ", 0) == 0) {
    ::quon_engine::features::common::event::AccountSelected selected;
    selected.account_id = std::strtoull(std::string(line.substr(7)).c_str(), nullptr, 10);
    w.trigger(selected);
  } else if (line.rfind("unlock ", 0) == 0) {
    vorla_framework::crypto::Wiped<24> typed(pin_image(line.substr(7)));
    w.get_mut<st::view::auth::unlock::UnlockView>(shell_of(w))->set_pin_image(typed.span());
    w.trigger(::quon_engine::features::common::event::UnlockIntent{});
  } else if (line.rfind("approve ", 0) == 0) {
    const std::string_view rest = line.substr(8);
    const auto space = rest.rfind(' ');
    auto qr = space == std::string_view::npos
                  ? std::nullopt
                  : ::quon_engine::features::auth::session::parse_qr_text(rest.substr(0, space));
    const auto* loader = w.get<st::app::loader::LoaderState>(shell_of(w));
    if (!qr || loader == nullptr || loader->selected_account_id() == 0) {
      say("approve not ready");
    } else {
      const std::string_view typed = rest.substr(space + 1);
      auto approval = w.resource_mut<Approval>();
      approval->qr = qr;
      approval->pin = ::quon_engine::resources::crypto::secret_copy(
          std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
      approval->account_id = loader->selected_account_id();
      approval->read_id = w.resource_mut<client_transport::RequestId>()->next();
      w.resource_mut<::quon_engine::resources::storage::StorageService>()->keystore_read(
          approval->read_id, ::quon_engine::resources::storage::keyset_key(approval->account_id), false);
    }
  } else if (line.rfind("username ", 0) == 0) {
    namespace forms = st::view::account;
    const std::string_view name = line.substr(9);
    // The first 28 bytes as the name, then the number 0.
    std::array<std::uint8_t, 40> field{};
    using Name = ::fenk_protocol::entity::primitives::string::FixedString<28>;
    Name::try_from_str(name.substr(0, 28))->write_to(field.data());
    w.get_mut<forms::AccountUsernameFormState>(shell_of(w))->set_username_image(field);
    w.trigger(::quon_engine::features::common::event::AccountUsernameUpdateIntent{});
  } else if (line.rfind("display-name ", 0) == 0) {
    w.get_mut<st::view::account::AccountProfileFormState>(shell_of(w))
        ->set_display_name(::fenk_protocol::entity::primitives::string::FixedString<48>::from_str_truncated(line.substr(13)));
    w.trigger(::quon_engine::features::common::event::AccountProfileUpdateIntent{});
  } else if (line.rfind("presence ", 0) == 0) {
    const auto value = static_cast<std::uint8_t>(std::strtoul(std::string(line.substr(9)).c_str(), nullptr, 10));
    w.get_mut<st::view::account::AccountPresenceFormState>(shell_of(w))->set_presence(value);
    w.trigger(::quon_engine::features::common::event::AccountPresenceUpdateIntent{});
  } else if (line.rfind("friend-request ", 0) == 0) {
    w.trigger(::quon_engine::features::common::event::FriendRequestCreateIntent{{}, std::string(line.substr(15))});
  } else if (auto id = account_argument(line, "friend-account ")) {
    w.trigger(::quon_engine::features::common::event::FriendRequestCreateAccountIntent{{}, *id});
  } else if (auto accept = account_argument(line, "friend-accept ")) {
    w.trigger(::quon_engine::features::common::event::FriendAcceptIntent{{}, *accept});
  } else if (auto decline = account_argument(line, "friend-decline ")) {
    w.trigger(::quon_engine::features::common::event::FriendDeclineIntent{{}, *decline});
  } else if (auto remove = account_argument(line, "friend-remove ")) {
    w.trigger(::quon_engine::features::common::event::FriendRemoveIntent{{}, *remove});
  } else if (servers::command(w, line)) {
  } else if (voice::command(w, line)) {
  } else if (channel_messages::command(w, line)) {
  } else if (conversation_command(w, line)) {
  } else if (headless_media::command(w, line)) {
  } else if (headless_record::command(w, line, &say)) {
  } else if (headless_wallet::command(w, line)) {
  } else if (!line.empty()) {
    say(fmt::format("error unknown command {}", line));
  }
  w.flush();
  return true;
}

}  // namespace

// The command line's switches.
struct Options {
  bool synthetic_mic = false;
  bool synthetic_camera = false;
  bool read_video = false;
  bool no_hevc = false;
  bool no_neural_audio = false;
  bool bursts = false;
  float mic_noise = 0.0f;
  double tone_hz = 1000.0;
  std::shared_ptr<RecordingFile> record;
  bool record_window = false;
};

// The options, or nullopt after a line on standard error.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--synthetic-mic") {
      o.synthetic_mic = true;
    } else if (arg == "--synthetic-camera") {
      o.synthetic_camera = true;
    } else if (arg == "--read-video") {
      o.read_video = true;
    } else if (arg == "--no-hevc-decode") {
      o.no_hevc = true;
    } else if (arg == "--tone" && i + 1 < argc) {
      o.tone_hz = std::atof(argv[++i]);
      if (!(o.tone_hz > 0.0 && o.tone_hz < 20000.0)) {
        std::fprintf(stderr, "quon-call-headless: --tone wants a frequency in Hz below 20000\n");
        return std::nullopt;
      }
    } else if (arg == "--record-window") {
      o.record_window = true;
    } else if (arg == "--no-neural-audio") {
      o.no_neural_audio = true;
    } else if (arg == "--bursts") {
      o.bursts = true;
    } else if (arg == "--mic-noise" && i + 1 < argc) {
      o.mic_noise = static_cast<float>(std::atof(argv[++i]));
      if (!(o.mic_noise >= 0.0f && o.mic_noise <= 1.0f)) {
        std::fprintf(stderr, "quon-call-headless: --mic-noise wants a peak level from 0 to 1\n");
        return std::nullopt;
      }
    } else if (arg == "--record-output" && i + 1 < argc) {
      o.record = std::make_shared<RecordingFile>();
      o.record->out.open(argv[++i], std::ios::binary | std::ios::trunc);
      if (!o.record->out) {
        std::fprintf(stderr, "quon-call-headless: cannot write %s\n", argv[i]);
        return std::nullopt;
      }
    } else {
      std::fprintf(stderr, "usage: quon-call-headless [--synthetic-mic] [--tone HZ] [--bursts] [--mic-noise PEAK] [--synthetic-camera] [--read-video] [--no-hevc-decode] [--no-neural-audio] "
                           "[--record-output FILE] [--record-window]\n");
      return std::nullopt;
    }
  }
  return o;
}

// Prints the report lines that differ from the last report.
void say_changes(const Report& now, const Report& last) {
  if (now.connection != last.connection) say(now.connection);
  if (now.call != last.call) say(now.call);
  if (now.tree != last.tree) say(now.tree);
  if (now.nav != last.nav) say(now.nav);
  if (now.processing != last.processing) say(now.processing);
  if (now.signup != last.signup) say(now.signup);
  if (now.invite != last.invite) say(now.invite);
  if (now.qr != last.qr) say(now.qr);
  if (now.loader != last.loader) say(now.loader);
  if (now.pin != last.pin) say(now.pin);
  if (now.unlock != last.unlock) say(now.unlock);
  if (now.session != last.session) say(now.session);
  if (now.friends != last.friends) say(now.friends);
  if (now.incoming != last.incoming) say(now.incoming);
  if (now.outgoing != last.outgoing) say(now.outgoing);
  say_conversation_changes(now, last);
  for (const auto& [account, value] : now.presence) {
    auto was = last.presence.find(account);
    if (was == last.presence.end() || was->second != value) say(fmt::format("presence {} {}", account, value));
  }
}

// The microphone of --synthetic-mic: a tone (or tone bursts) with clicks and
// the noise floor asked for.
void use_synthetic_mic(ecs::App& app, const Options& options) {
  auto mic = std::make_shared<host::SyntheticInputHost>();
  host::SyntheticDevice device;
  device.name = "synthetic-mic";
  device.signal = {host::SyntheticSignal::Kind::Tone, options.tone_hz, 0.5f, true, options.mic_noise};
  if (options.bursts) {
    device.signal.kind = host::SyntheticSignal::Kind::Bursts;
    device.signal.clicks = false;
  }
  mic->add_device(std::move(device));
  app.insert_resource(vorla_framework::media::runtime::input::audio::source::AudioInputSourceService{
      std::make_shared<vorla_framework::media::runtime::input::audio::source::NativeAudioInputSource>(mic)});
}

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) return 2;
  const bool synthetic_mic = options->synthetic_mic;
  const bool synthetic_camera = options->synthetic_camera;
  const bool read_video = options->read_video;
  const bool no_hevc = options->no_hevc;
  const bool no_neural_audio = options->no_neural_audio;
  const std::shared_ptr<RecordingFile> record = options->record;
  if (no_hevc) ::platform::media::set_hidden_subtype(::platform::media::VIDEO_FORMAT_HEVC);
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    std::perror("quon-call-headless: eventfd");
    return 1;
  }

  ecs::App app;
  app.insert_resource(event_loop_bridge::external::ExternalMessageWakeEdge{[wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
  }});
  if (no_neural_audio) {
    // An in-memory model store that never completes: the shipped weights
    // are not read.
    app.insert_resource(vorla_framework::media::processing::ModelAssetService{
        std::make_shared<vorla_framework::media::processing::InMemoryModelAssets>()});
  }
  // An instance namespace names this client's keyring entries too, so that
  // clients sharing one keyring keep their keysets apart.
  const auto instance = quon_engine::instance_namespace();
  quon_engine::resources::storage::SecureNamespace secure_namespace;
  if (instance) secure_namespace = std::make_shared<const std::string>(*instance);
  app.add_plugins(quon_engine::PlatformServicesPlugin(quon_engine::instance_name(instance), secure_namespace));
  if (synthetic_mic) use_synthetic_mic(app, *options);
  pattern_camera = synthetic_camera;
  if (synthetic_camera) {
    namespace vsrc = ::vorla_framework::media::runtime::input::video::source;
    app.insert_resource(vsrc::VideoInputSourceService{
        std::make_shared<vsrc::camera::NativeVideoInputSource>(std::make_shared<pattern::PatternCameraSystem>(pattern_drawn))});
  }
  if (record) {
    app.insert_resource(vorla_framework::media::runtime::output::audio::AudioOutputService{
        std::make_shared<pb::DeviceAudioOutput>(std::make_shared<RecordingOutputHost>(record))});
  }
  std::unique_ptr<headless_record::RecordWindow> window;
  if (options->record_window) {
    window = headless_record::RecordWindow::open();
    if (!window) {
      std::fprintf(stderr, "quon-call-headless: --record-window needs an X display\n");
      return 2;
    }
    headless_record::use_window(app, *window);
  }
  app.add_plugins(quon_engine::EnginePlugin{});
  // No window, so no system clipboard: a copy is refused as not available.
  app.init_resource<vorla_framework::clipboard::Clipboard>();
  app.add_plugins(quon_call_engine::CallEnginePlugin{});
  // Sign-up's resend countdown asks the pacer for wakes; this loop wakes
  // every 100 ms anyway, so the pacer is only held, and the clock it counts
  // with is the standard one.
  if (!app.world().contains_resource<event_loop_bridge::config::ReactiveUpdatePacer>()) {
    app.init_resource<event_loop_bridge::config::ReactiveUpdatePacer>();
  }
  if (!app.is_plugin_added<ecs::std_plugins::TimePlugin>()) app.add_plugins(ecs::std_plugins::TimePlugin{});
  app.init_resource<Approval>();
  add_reporters(app);
  headless_wallet::add_reporters(app, &say);
  headless_media::add_reporters(app, &say);
  app.add_observer<&on_profile_reply>();
  ecs::ManualRunner runner(app);
  ecs::World& w = app.world();

  if (synthetic_camera) {
    // The camera settings ask for what the pattern camera delivers, so the
    // encoder's frame budget is the camera's.
    namespace cs_set = ::quon_engine::features::call::settings;
    cs_set::apply::CallSettingApplyIntent edits;
    edits.edits.push_back({cs_set::CallSettingEdit::Resolution{false, 2}});
    edits.edits.push_back({cs_set::CallSettingEdit::FrameRate{false, 30}});
    w.trigger(std::move(edits));
    w.flush();
  }

  // Dial as the connect screen does: the engine reads the form.
  w.trigger(quon_engine::features::common::event::ConnectRequest{});
  w.flush();

  std::optional<VideoReader> video;
  if (read_video) video.emplace();
  std::map<std::uint64_t, std::uint8_t> codecs;  // reported, per remote video track

  Report last;
  std::string pending;
  bool running = true;
  while (running) {
    if (runner.update()) break;
    continue_share(w);
    Report now = report(w);
    say_changes(now, last);
    last = std::move(now);
    headless_record::report(w, &say);
    if (window) window->paint();
    if (video) {
      std::vector<VideoReader::Watch> slots;
      for (auto [rec, slot, metrics] :
           w.query<const CallSessionTrack&, const te::VideoSlot&, ecs::Opt<const track_metrics::TrackMetrics&>,
                   ecs::With<te::Remote>>()) {
        slots.push_back({rec.track_id(), rec.kind(), slot.slot});
        if (metrics && metrics->codec != 0 && codecs[rec.track_id()] != metrics->codec) {
          codecs[rec.track_id()] = metrics->codec;
          say(fmt::format("codec {} {}", rec.track_id(), metrics->codec));
        }
      }
      video->watch(std::move(slots));
    }

    pollfd fds[2] = {{wake, POLLIN, 0}, {0, POLLIN, 0}};
    // The timeout only bounds how stale a timer-driven change can get.
    if (::poll(fds, 2, 100) < 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wake, &count, sizeof count);
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[512];
      const ssize_t got = ::read(0, buf, sizeof buf);
      if (got <= 0) break;  // the driver went away
      pending.append(buf, static_cast<std::size_t>(got));
      for (std::size_t nl; running && (nl = pending.find('\n')) != std::string::npos;) {
        running = command(w, std::string_view(pending).substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  }
  ::close(wake);
  return 0;
}
