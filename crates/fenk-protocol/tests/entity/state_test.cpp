/*
 * Pins the byte layout of the entity state records: values go in through constructors, defaults
 * and named setters, then come back through named getters and raw reads such as u16(33), so a
 * field that moves or changes width fails here. Records share their buffer between holders. A
 * setter on a shared record must give the writer its own copy, while the key wipe must reach the
 * holders that share the bytes. Several tests cut a record short to check that a field past its
 * end reads as zero or empty. Texts, byte blocks and lists are also given more than they can hold.
 */
#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace fenk_protocol::entity::state {
namespace {

using primitives::Byte;

// Copies the view into an owned vector, which gives EXPECT_EQ an operand with operator== and a
// printout of both sides on failure.
std::vector<Byte> bytes(const primitives::RecordView& v) { return {v.bytes().begin(), v.bytes().end()}; }

TEST(StateUpdated, NoticeCarriesItsOwnTagAndTheChangedRecordTag) {
  const auto notice = encode_state_updated(0xc6bb7a8b);
  // Little-endian throughout: 01 00 is the version 1, fd e5 0e 78 is the notice's own tag
  // 0x780ee5fd, and 8b 7a bb c6 is the argument 0xc6bb7a8b, 2 + 4 + 4 = 10 bytes.
  EXPECT_EQ(bytes(notice), (std::vector<Byte>{0x01, 0x00, 0xfd, 0xe5, 0x0e, 0x78, 0x8b, 0x7a, 0xbb, 0xc6}));
  // A count of one means the encoder kept no reference of its own to the buffer it returned.
  EXPECT_EQ(notice.shared().holders(), 1u);
}

TEST(NavChanged, IsEightBytesWithScreenAndBackFlag) {
  // Two version bytes, four tag bytes, then one byte each for the screen and the back flag: the
  // screen 11 lands at offset 6 and the flag at offset 7.
  EXPECT_EQ(bytes(encode_nav_changed(11, 0)), (std::vector<Byte>{1, 0, 0x0a, 0x25, 0x58, 0x45, 11, 0}));
  EXPECT_EQ(bytes(encode_nav_changed(3, 1)).back(), 1);
}

using app::connection::ConnectionState;

TEST(ConnectionState, FreshRecordHasNoEndpointAndStatusZero) {
  auto c = ConnectionState::default_();
  EXPECT_EQ(c.size(), 539u);
  EXPECT_EQ(c.status(), 0);
  EXPECT_EQ(c.host(), "");
  EXPECT_EQ(c.port(), 0);
}

TEST(ConnectionState, SetStatusReportsOnlyRealChangesAndDoesNotCopyWhenUnchanged) {
  auto c = ConnectionState::default_();
  auto held = c.view();  // another holder shares the buffer
  // Writing the value already stored must return false and leave the buffer shared, which the
  // pointer comparison below proves. The view is taken first because an unshared buffer would keep
  // its address even if the setter wrote to it.
  EXPECT_FALSE(c.set_status(0));
  EXPECT_EQ(c.view().data(), held.data());  // no copy for no change
  EXPECT_TRUE(c.set_status(2));
  EXPECT_FALSE(c.set_status(2));
  EXPECT_EQ(c.status(), 2);
  // The status byte lies at offset 536. The earlier view still reads 0 there, so set_status(2)
  // wrote to a separate copy.
  EXPECT_EQ(held.u8(536), 0);
}

TEST(ConnectionState, SetEndpointStoresOverLongTextsEmpty) {
  auto c = ConnectionState::default_();
  c.set_endpoint("call.example", 4433, std::string(64, 'a'));
  EXPECT_EQ(c.host(), "call.example");
  EXPECT_EQ(c.port(), 4433);
  EXPECT_EQ(c.cert_hash(), std::string(64, 'a'));
  // Both sides of the 256-byte limit in one call: a host of 257 bytes is one too long and is
  // stored empty, not cut, while a hash of exactly 256 bytes is kept whole.
  c.set_endpoint(std::string(257, 'h'), 1, std::string(256, 'c'));
  EXPECT_EQ(c.host(), "");
  // The host starts at offset 6 with 256 bytes of text, and its 8-byte length follows at 6 + 256 =
  // 262. A zero there shows that the stored length was reset too, so the earlier "call.example"
  // can't show through.
  EXPECT_EQ(c.u64(6 + 256), 0u);
  EXPECT_EQ(c.cert_hash().size(), 256u);
}

using app::call::setting::CallSettingState;

TEST(CallSettingState, DefaultEncoderBlocks) {
  auto s = CallSettingState::default_();
  // The camera group starts at 690 and the screen group has the same shape 9 bytes later: frame
  // rate at 691 and 700, bitrate at 693 and 702. The screen group therefore ends at 708, where the
  // input volume begins.
  EXPECT_EQ(s.u8(690), 4);
  EXPECT_EQ(s.u16(691), 60);
  EXPECT_EQ(s.u16(693), 5000);
  EXPECT_EQ(s.u16(700), 60);
  EXPECT_EQ(s.u16(702), 10000);
  EXPECT_EQ(s.u8(708), 100);
  EXPECT_EQ(s.u16(709), 510);
}

using app::call::devices::CallDevicesState;
using app::call::devices::DeviceRecord;

TEST(CallDevicesState, KeepsThe32FirstDevicesAndCutsLongLabels) {
  // The two bytes of the é fall on positions 127 and 128, so a plain cut at 128 bytes would keep
  // only its first byte and leave invalid UTF-8. The setter has to step back to 127 bytes.
  const std::string label = std::string(127, 'x') + "\xc3\xa9" + std::string(71, 'y');  // 200 bytes
  std::vector<DeviceRecord> devices;
  // One device more than the list holds. Index 32 is dropped without an error, and index 31,
  // "dev-31", must be the last one kept.
  for (int i = 0; i < 33; ++i) devices.push_back(DeviceRecord::new_(1, "dev-" + std::to_string(i), label));
  auto s = CallDevicesState::default_();
  s.set_entries(devices);
  auto back = s.entries();
  ASSERT_EQ(back.size(), 32u);
  // Within an entry the device id starts at 7. Its 128 bytes of text and 8-byte length end at 7 +
  // 136 = 143, where the label starts.
  EXPECT_EQ(back[31].str<128>(7), "dev-31");
  EXPECT_EQ(back[0].str<128>(143), std::string(127, 'x'));  // cut before the é
}

using app::call::session::CallSessionState;
using app::call::session::CallSessionTile;

TEST(CallSessionState, ListSetterReportsChangeOnlyOnRealChange) {
  auto s = CallSessionState::default_();
  std::vector<CallSessionTile> tiles = {CallSessionTile::new_(1, 2, 0, 1, 1, 0, 50),
                                        CallSessionTile::new_(3, 4, 1, 0, 1, 9, 0)};
  // The return value tells the caller whether the record now differs. Filling the empty list gives
  // true and repeating the same call gives false. A change in the second argument alone (1 to 2)
  // gives true again, even with identical tiles.
  EXPECT_TRUE(s.set_session_list(tiles, 1, 4));
  EXPECT_EQ(s.entry_count(), 2);
  EXPECT_EQ(s.u16(33), 2);
  EXPECT_FALSE(s.set_session_list(tiles, 1, 4));
  EXPECT_TRUE(s.set_session_list(tiles, 2, 4));
  // Only the live flag differs from the tile stored before, so the comparison has to look at tile
  // contents and not just at the count or the ids.
  tiles[1] = CallSessionTile::new_(3, 4, 1, 0, 0, 9, 0);
  EXPECT_TRUE(s.set_session_list(tiles, 2, 4));
  ASSERT_EQ(s.entries().size(), 2u);
  // Offset 24 of a tile is its live byte: 6 bytes of version and tag, two 8-byte ids up to 22,
  // then kind at 22 and local at 23.
  EXPECT_EQ(s.entries()[1].u8(24), 0);
  EXPECT_EQ(s.size(), 2092u);
}

TEST(CallView, TrackSwitchesUseTheirBytes) {
  auto v = view::call::CallView::default_();
  EXPECT_EQ(v.status(), app::call::CallStatus::Idle);
  v.set_track_enabled(MediaKind::Video, true);
  v.set_track_enabled(MediaKind::Data, true);  // no switch of its own: the microphone's
  // Video sets the byte at 15. Data falls back to the microphone byte at 14, and the byte at 16
  // must stay 0 because neither call may reach it.
  EXPECT_EQ(v.u8(15), 1);
  EXPECT_EQ(v.u8(14), 1);
  EXPECT_EQ(v.u8(16), 0);
  EXPECT_EQ(app::call::name(app::call::CallStatus::Joining), "Joining");
}

}  // namespace
}  // namespace fenk_protocol::entity::state

namespace {

// Named fields read and write the offsets their row gives, copy on write,
// and read zero past a short record's end.
TEST(NamedFields, ReadWriteByName) {
  using fenk_protocol::entity::state::app::dashboard::DashboardView;
  auto view = DashboardView::default_();
  const auto shared = view;  // a second holder of the same bytes
  // The eight bytes of the value all differ, so a read that is shifted, too narrow or in the wrong
  // byte order can't match by accident.
  view.set_selected_channel_id(0x0102030405060708);
  EXPECT_EQ(view.selected_channel_id(), 0x0102030405060708u);
  EXPECT_EQ(view.u64(14), 0x0102030405060708u);
  EXPECT_EQ(shared.selected_channel_id(), 0u);
  EXPECT_EQ(view.selected_server_id(), 0u);

  using fenk_protocol::entity::gif::GifResult;
  // The getters are named by capacity, not by meaning: the first argument comes back from text_64,
  // the last from text_128 and the number from value.
  auto gif = GifResult::new_("id", "", "", 7, "title");
  EXPECT_EQ(gif.text_64(), "id");
  EXPECT_EQ(gif.text_128(), "title");
  EXPECT_EQ(gif.value(), 7u);

  using fenk_protocol::entity::state::view::server::query::ServerQueryFormState;
  EXPECT_EQ(ServerQueryFormState::default_().list_limit(), 50u);
  // The first 20 bytes end before the limit field. The whole default record holds 50 there, so the
  // 0 read below comes from the missing bytes and not from the default.
  auto cut = ServerQueryFormState::wrap(fenk_protocol::entity::primitives::RecordView(
      fenk_protocol::entity::primitives::SharedBytes::copy_of(ServerQueryFormState::default_().bytes().first(20))));
  EXPECT_EQ(cut.list_limit(), 0u);

  // The static readers read a view held elsewhere the same way.
  EXPECT_EQ(DashboardView::selected_channel_id_of(view.view()), 0x0102030405060708u);
  EXPECT_EQ(DashboardView::selected_channel_id_of(shared.view()), 0u);
  EXPECT_EQ(GifResult::text_128_of(gif.view()), "title");
  EXPECT_EQ(ServerQueryFormState::list_limit_of(cut.view()), 0u);
}

}  // namespace

namespace fenk_protocol::entity::state {
namespace {

template <std::size_t N>
std::array<primitives::Byte, N> filled(primitives::Byte b) {
  // The elements start out uninitialised. The fill on the next line writes all N of them before
  // the array is returned.
  std::array<primitives::Byte, N> out;
  out.fill(b);
  return out;
}

// Each named field of the call entries reads the value its positional
// constructor argument wrote: a name at a wrong offset or width shows here.
TEST(NamedFields, CallEntriesReadWhatTheirConstructorsWrote) {
  using app::call::metrics::CallTrackMetric;
  // Neighbouring arguments get different values, and the wider ones differ in each byte, so two
  // swapped fields or a getter of the wrong width give a visible mismatch.
  const auto m = CallTrackMetric::new_(0x1112131415161718, 3, 1, 0x21222324, 25, 26, 0x27282930, 0x3132333435363738,
                                       39, 40, 0x4142, 0x4344, 0x45464748, 0x4950, 0x5152535455565758);
  EXPECT_EQ(m.track_id(), 0x1112131415161718u);
  EXPECT_EQ(m.kind(), 3);
  EXPECT_EQ(m.remote(), 1);
  EXPECT_EQ(m.bitrate(), 0x21222324u);
  EXPECT_EQ(m.frame_rate(), 25);
  EXPECT_EQ(m.quantizer(), 26);
  EXPECT_EQ(m.frames(), 0x27282930u);
  EXPECT_EQ(m.byte_count(), 0x3132333435363738u);
  EXPECT_EQ(m.codec(), 39);
  EXPECT_EQ(m.layer(), 40);
  EXPECT_EQ(m.width(), 0x4142);
  EXPECT_EQ(m.height(), 0x4344);
  EXPECT_EQ(m.dropped(), 0x45464748u);
  EXPECT_EQ(m.jitter(), 0x4950);
  EXPECT_EQ(m.timing(), 0x5152535455565758u);

  // The participant, track and video track ids are all 64 bits wide, so the compiler would not
  // notice if they were swapped. Three unrelated byte patterns keep them apart.
  const auto t = app::call::session::CallSessionTile::new_(0x0102030405060708, 0x1112131415161718, 2, 1, 1,
                                                           0x2122232425262728, 200);
  EXPECT_EQ(t.participant_id(), 0x0102030405060708u);
  EXPECT_EQ(t.track_id(), 0x1112131415161718u);
  EXPECT_EQ(t.kind(), 2);
  EXPECT_EQ(t.local(), 1);
  EXPECT_EQ(t.live(), 1);
  EXPECT_EQ(t.video_track_id(), 0x2122232425262728u);
  EXPECT_EQ(t.audio_level(), 200);

  const auto s = app::call::screen::ScreenSourceRecord::new_(0x0102030405060708, 1, 0x1112, 0x1314, 0x2122232425262728,
                                                             "window");
  EXPECT_EQ(s.source_id(), 0x0102030405060708u);
  EXPECT_EQ(s.kind(), 1);
  EXPECT_EQ(s.width(), 0x1112);
  EXPECT_EQ(s.height(), 0x1314);
  EXPECT_EQ(s.extra(), 0x2122232425262728u);
  EXPECT_EQ(s.name(), "window");

  const auto p = app::call::processors::ProcessorSlot::new_(0x41, 1, 0x0203, 2);
  EXPECT_EQ(p.processor_id(), 0x41);
  EXPECT_EQ(p.enabled(), 1);
  EXPECT_EQ(p.strength(), 0x0203);
  EXPECT_EQ(p.mode(), 2);

  const auto d = app::call::devices::DeviceRecord::new_(2, "speaker-1", "Speakers");
  EXPECT_EQ(d.kind(), 2);
  EXPECT_EQ(d.device_id(), "speaker-1");
  EXPECT_EQ(d.label(), "Speakers");
}

// The settings' named fields read the defaults of the row, and the camera
// and screen groups are separate.
TEST(NamedFields, CallSettingsGroupsAndDefaults) {
  auto s = app::call::setting::CallSettingState::default_();
  EXPECT_EQ(s.blur_strength(), 50);
  EXPECT_EQ(s.camera_resolution(), 4);
  EXPECT_EQ(s.camera_frame_rate(), 60);
  EXPECT_EQ(s.camera_bitrate(), 5000);
  EXPECT_EQ(s.camera_codec(), 5);
  EXPECT_EQ(s.camera_rate_control(), 1);
  EXPECT_EQ(s.camera_send_cap(), 0);
  EXPECT_EQ(s.screen_resolution(), 4);
  EXPECT_EQ(s.screen_frame_rate(), 60);
  EXPECT_EQ(s.screen_bitrate(), 10000);
  EXPECT_EQ(s.screen_codec(), 5);
  EXPECT_EQ(s.screen_rate_control(), 1);
  EXPECT_EQ(s.input_volume(), 100);
  EXPECT_EQ(s.audio_bitrate(), 510);
  EXPECT_EQ(s.dsp_backend(), 0);
  // All bits set is the hardest case for the neighbours: if the 16-bit cap were placed one byte
  // too late, it would overwrite the volume at 708, which must still read 100.
  s.set_screen_send_cap(0xffff);
  s.set_camera_send_cap(7);
  EXPECT_EQ(s.screen_send_cap(), 0xffff);
  EXPECT_EQ(s.camera_send_cap(), 7);
  EXPECT_EQ(s.input_volume(), 100) << "the screen cap ends before the volume";
  // Text setters take a ready FixedString, so the length rule has been applied before the record
  // is touched. The camera and output ids are read afterwards to show that the three device texts
  // don't share storage.
  s.set_microphone_id(primitives::string::FixedString<128>::from_str_or_empty("mic"));
  EXPECT_EQ(s.microphone_id(), "mic");
  EXPECT_EQ(s.camera_id(), "");
  EXPECT_EQ(s.output_id(), "");
}

// The head fields of the session, view and metrics records sit where their
// layouts say.
TEST(NamedFields, CallHeadsWriteTheirOffsets) {
  auto s = app::call::session::CallSessionState::default_();
  // The setter takes the raw number while status() returns the enum, so 3 has to map to InCall.
  s.set_status_code(3);
  s.set_identity_id(0x0102030405060708);
  s.set_call_id(0x1112131415161718);
  s.set_local_participant_id(0x2122232425262728);
  s.set_error_code(2300);
  EXPECT_EQ(s.status(), app::call::CallStatus::InCall);
  // The head is packed without padding: 8-byte ids at 7, 15 and 23, the 2-byte error code at 31,
  // and the tile count at 33. These offsets aren't aligned for 64-bit values.
  EXPECT_EQ(s.u64(7), 0x0102030405060708u);
  EXPECT_EQ(s.u64(15), 0x1112131415161718u);
  EXPECT_EQ(s.u64(23), 0x2122232425262728u);
  EXPECT_EQ(s.error_code(), 2300);
  EXPECT_EQ(s.u16(31), 2300);
  EXPECT_EQ(s.entry_count(), 0) << "the error code ends before the tile count";

  auto v = view::call::CallView::default_();
  v.set_call_code(0x0102030405060708);
  v.set_join_tab(1);
  v.set_camera_request(2);
  v.set_microphone_request(3);
  EXPECT_EQ(v.u64(6), 0x0102030405060708u);
  EXPECT_EQ(v.u8(17), 1);
  EXPECT_EQ(v.u8(18), 2);
  EXPECT_EQ(v.u8(19), 3);
  for (const fenk_protocol::entity::MediaKind kind : fenk_protocol::entity::SWITCHED_MEDIA_KINDS) {
    // A fresh view for each kind. With a reused one the switches of earlier rounds would still be
    // on and the sum below would grow past 1.
    auto w = view::call::CallView::default_();
    w.set_track_switch(kind, 1);
    // The switch bytes start at 14 and are indexed by the kind's wire byte, so renumbering the
    // kinds would move the switches. The sum then shows that exactly one of the three was set.
    EXPECT_EQ(w.u8(14 + fenk_protocol::entity::wire_byte(kind)), 1) << int(kind);
    EXPECT_EQ(w.microphone() + w.camera() + w.screen_share(), 1) << int(kind);
  }

  auto m = app::call::metrics::CallMetricsState::default_();
  m.set_upstream_bps(0x01020304);
  m.set_downstream_bps(0x11121314);
  m.set_rtt_ms(0x2122);
  // Offsets 8, 12 and 16 follow from the widths 4, 4 and 2. The reserved field and the entry count
  // must stay zero after these three writes.
  EXPECT_EQ(m.u32(8), 0x01020304u);
  EXPECT_EQ(m.u32(12), 0x11121314u);
  EXPECT_EQ(m.u16(16), 0x2122);
  EXPECT_EQ(m.reserved(), 0);
  EXPECT_EQ(m.entry_count(), 0);
}

// Raw byte fields read their whole block and write at most its width; the
// request head setters and the entity id need no field of their own.
TEST(NamedFields, RawBlocksRequestHeadsAndEntityIds) {
  using events::server::channel::call::track::subscribe::ServerChannelCallTrackSubscribeRequest;
  const std::array<primitives::Byte, 16> room{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::array<primitives::Byte, 16> track{};
  // The 16-byte track block is two little-endian 64-bit ids: the call id in the first half and the
  // track id in the second. The record stores the block as it is, and track_call_id and track_id
  // read the halves.
  primitives::le::store<std::uint64_t>(track.data(), 30);
  primitives::le::store<std::uint64_t>(track.data() + 8, 31);
  auto r = ServerChannelCallTrackSubscribeRequest::new_(9, 14, 6, room, track);
  ASSERT_EQ(r.room_key().size(), 16u);
  EXPECT_TRUE(std::equal(room.begin(), room.end(), r.room_key().begin()));
  EXPECT_EQ(r.track_call_id(), 30u);
  EXPECT_EQ(r.track_id(), 31u);
  // Twenty bytes for a 16-byte field. The last four are 0xee so that they would show up in a
  // neighbouring field if the setter copied them.
  const std::array<primitives::Byte, 20> longer{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xee, 0xee, 0xee, 0xee};
  r.set_room_key(longer);
  EXPECT_EQ(r.room_key()[15], 0xff);
  EXPECT_EQ(r.track_call_id(), 30u) << "a longer block stops at the field's width";

  // The head setters replace the request id 9 given to the constructor. The results are read
  // through the generic view, which knows nothing of this request type, and the session id 14 must
  // survive both writes.
  r.set_request_id(77);
  r.set_error_code(2311);
  EXPECT_EQ(r.view().request_id(), 77u);
  EXPECT_EQ(r.view().raw_error_code(), 2311);
  EXPECT_EQ(r.session_id(), 14u);

  const auto tile = app::call::session::CallSessionTile::new_(0x0102030405060708, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(primitives::view::entity_id(tile.view()), 0x0102030405060708u);
  // The id fills offsets 6 to 13, so a record needs 14 bytes to hold one. With 13 the last byte is
  // missing, and the reader returns 0 instead of a partial number.
  const auto head = primitives::RecordView(primitives::SharedBytes::copy_of(tile.bytes().first(13)));
  EXPECT_EQ(primitives::view::entity_id(head), 0u) << "a record too short for an id reads 0";
}

// The sign-up hand-over and the QR sign-in state: each name writes the
// offset and width of its row, and the four seeds tile the key block without
// overlapping the identifiers in front of it.
TEST(NamedFields, SignupAndQrStateWriteTheirOffsets) {
  auto s = app::signup::SignupState::default_();
  s.set_otp_reply_flag(1);
  s.set_account_id(0x0102030405060708);
  s.set_session_id(0x1112131415161718);
  s.set_error_code(601);
  s.set_pending_request_id(0x2122232425262728);
  // Each block has 64 bytes, but the first two seeds are only 32 wide. The widths 32 + 32 + 64 +
  // 64 add up to the 192 bytes of the key block, and a fill byte of its own marks each seed.
  const std::array<primitives::Byte, 64> seeds[] = {
      filled<64>(0xa1), filled<64>(0xa2), filled<64>(0xa3), filled<64>(0xa4)};
  s.set_identity_seed(seeds[0]);  // a longer block stops at the width
  s.set_device_signing_seed(seeds[1]);
  s.set_device_kem_seed(seeds[2]);
  s.set_account_encryption_seed(seeds[3]);
  EXPECT_EQ(s.u8(7), 1);
  EXPECT_EQ(s.u64(8), 0x0102030405060708u);
  EXPECT_EQ(s.u64(16), 0x1112131415161718u);
  EXPECT_EQ(s.u16(24), 601);
  EXPECT_EQ(s.u64(26), 0x2122232425262728u);
  const auto block = s.key_material();
  ASSERT_EQ(block.size(), 192u);
  // Half-open range within the key block: from is included, to is not, so the end of one part
  // equals the start of the next.
  struct Span {
    std::size_t from, to;
    primitives::Byte fill;
  };
  for (const Span& part : {Span{0, 32, 0xa1}, Span{32, 64, 0xa2}, Span{64, 128, 0xa3}, Span{128, 192, 0xa4}}) {
    // Adds the start of the part to a failure message, as the lambda's result alone would not tell
    // which seed was wrong.
    SCOPED_TRACE(part.from);
    EXPECT_TRUE(std::all_of(block.begin() + part.from, block.begin() + part.to,
                            [&](primitives::Byte b) { return b == part.fill; }));
  }
  EXPECT_EQ(s.identity_seed().size(), 32u);
  EXPECT_EQ(s.device_kem_seed()[63], 0xa3);

  auto q = app::qr::QrLoginState::default_();
  q.set_session_id(0x0102030405060708);
  q.set_account_id(0x1112131415161718);
  q.set_error_code(1);
  // The order is the reverse of the sign-up record: here the session id comes first, at 7, and the
  // account id follows at 15, whereas sign-up has the account at 8 and the session at 16.
  EXPECT_EQ(q.u64(7), 0x0102030405060708u);
  EXPECT_EQ(q.u64(15), 0x1112131415161718u);
  EXPECT_EQ(q.u16(23), 1);
  EXPECT_EQ(q.status(), 0);

  auto v = view::signup::SignupView::default_();
  v.set_display_name(primitives::string::FixedString<64>::from_str_or_empty("Dana"));
  // The raw read at offset 6 fixes where the name starts. Its 64 bytes of text and 8-byte length
  // end at 78.
  EXPECT_EQ(v.str<64>(6), "Dana");
  EXPECT_EQ(v.display_name(), "Dana");
  EXPECT_EQ(v.otp_number(), 0u) << "the name ends before the code";
}

// The in-place wipe reaches every holder of the buffer, touches only the key
// block, and leaves a record too short for the block alone.
TEST(SignupState, KeyMaterialWipeReachesEveryHolderAndOnlyTheKeys) {
  auto s = app::signup::SignupState::default_();
  s.set_pending_request_id(0x2122232425262728);
  s.set_identity_seed(filled<32>(0xa1));
  s.set_account_encryption_seed(filled<64>(0xa4));
  // Copying the record shares the buffer. An ordinary setter on s would now detach it and leave
  // the keys in this copy, so the wipe has to write in place without copying first.
  const auto published = s;  // a second holder of the same bytes
  app::signup::wipe_key_material_in_place(s);
  const app::signup::SignupState* const holders[] = {&s, &published};
  for (const auto* held : holders) {
    const auto block = held->key_material();
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](primitives::Byte b) { return b == 0; }));
    EXPECT_EQ(held->pending_request_id(), 0x2122232425262728u) << "the field in front of the keys stays";
  }

  // A separate 100-byte copy. The pending id at 26 to 33 still fits and can be written, but the
  // 192-byte key block can't, so the wipe must return without writing and key_material reads as
  // empty.
  auto short_record = app::signup::SignupState::wrap(primitives::RecordView(
      primitives::SharedBytes::copy_of(s.bytes().first(100))));
  short_record.set_pending_request_id(5);
  app::signup::wipe_key_material_in_place(short_record);
  EXPECT_EQ(short_record.pending_request_id(), 5u);
  EXPECT_TRUE(short_record.key_material().empty());
}

// The answers the sign-up and QR flows read: identifiers, flags and blocks
// by name at the offsets the service writes them.
TEST(NamedFields, SignupAnswersReadTheServiceOffsets) {
  using events::account::create::AccountCreateRequest;
  // The service answers with the session prefix: session at 17, account at 25.
  const auto answer = AccountCreateRequest::new_(1, 0x0102030405060708, 0x1112131415161718, "", "", 0, "", "", 0, 0,
                                                 {}, {}, {}, {}, {}, {}, {});
  // The ids are adjacent 64-bit fields, 17 + 8 = 25, with the session first. Swapping them would
  // still compile.
  EXPECT_EQ(answer.session_id(), 0x0102030405060708u);
  EXPECT_EQ(answer.account_id(), 0x1112131415161718u);

  using events::account::session::create::AccountSessionCreateRequest;
  auto pending = AccountSessionCreateRequest::new_(1, 0x2122232425262728, 0, {}, {}, "", "");
  EXPECT_EQ(pending.session_id(), 0x2122232425262728u);

  using events::anonymous::email::create::AnonymousEmailOtpCreateRequest;
  auto otp = AnonymousEmailOtpCreateRequest::new_(1, "", "");
  // 264 bytes are the stored form of a 256-byte text: the text area and its 8-byte length. The
  // setter copies this image as it is, so the length must already be in it.
  std::array<primitives::Byte, 264> address{};
  primitives::string::FixedString<256>::from_str_or_empty("dana@example.org").write_to(address.data());
  otp.set_email_image(address);
  EXPECT_EQ(otp.str<256>(17), "dana@example.org");
  EXPECT_EQ(otp.flag(), 0);
  // Written by raw offset, as the flag belongs to the answer and the constructor takes no argument
  // for it. This ties flag() to offset 801.
  otp.set<std::uint8_t>(801, 1);
  EXPECT_EQ(otp.flag(), 1);

  using events::anonymous::platform_invite::check::AnonymousPlatformInviteCheckRequest;
  auto invite = AnonymousPlatformInviteCheckRequest::new_(1, {});
  // Sets only the byte at 34. That valid turns 1 while required stays 0 shows that the two flags
  // are read from different bytes.
  invite.set<std::uint8_t>(34, 1);
  EXPECT_EQ(invite.required(), 0);
  EXPECT_EQ(invite.valid(), 1);

  using events::account::session::approved::AccountSessionApproved;
  // The account comes before the session here, the opposite of the account creation answer. The
  // two blocks have different fill bytes, so the checks on the first and last bytes show that
  // neither block reaches into the other.
  const auto approved = AccountSessionApproved::new_(0x0102030405060708, 0x1112131415161718,
                                                     filled<1088>(0xc1), filled<92>(0xc2));
  EXPECT_EQ(approved.account_id(), 0x0102030405060708u);
  EXPECT_EQ(approved.session_id(), 0x1112131415161718u);
  ASSERT_EQ(approved.ciphertext().size(), 1088u);
  EXPECT_EQ(approved.ciphertext().back(), 0xc1);
  ASSERT_EQ(approved.sealed_seed().size(), 92u);
  EXPECT_EQ(approved.sealed_seed().front(), 0xc2);
  EXPECT_EQ(approved.sealed_seed().back(), 0xc2);
}

}  // namespace
}  // namespace fenk_protocol::entity::state
