#include "fenk_protocol/entity/state.hpp"
#include "fenk_protocol/entity/events.hpp"

#include <gtest/gtest.h>

namespace fenk_protocol::entity::state {
namespace {

using primitives::Byte;

std::vector<Byte> bytes(const primitives::RecordView& v) { return {v.bytes().begin(), v.bytes().end()}; }

TEST(StateUpdated, NoticeCarriesItsOwnTagAndTheChangedRecordTag) {
  const auto notice = encode_state_updated(0xc6bb7a8b);
  EXPECT_EQ(bytes(notice), (std::vector<Byte>{0x01, 0x00, 0xfd, 0xe5, 0x0e, 0x78, 0x8b, 0x7a, 0xbb, 0xc6}));
  EXPECT_EQ(notice.shared().holders(), 1u);
}

TEST(NavChanged, IsEightBytesWithScreenAndBackFlag) {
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
  EXPECT_FALSE(c.set_status(0));
  EXPECT_EQ(c.view().data(), held.data());  // no copy for no change
  EXPECT_TRUE(c.set_status(2));
  EXPECT_FALSE(c.set_status(2));
  EXPECT_EQ(c.status(), 2);
  EXPECT_EQ(held.u8(536), 0);
}

TEST(ConnectionState, SetEndpointStoresOverLongTextsEmpty) {
  auto c = ConnectionState::default_();
  c.set_endpoint("call.example", 4433, std::string(64, 'a'));
  EXPECT_EQ(c.host(), "call.example");
  EXPECT_EQ(c.port(), 4433);
  EXPECT_EQ(c.cert_hash(), std::string(64, 'a'));
  c.set_endpoint(std::string(257, 'h'), 1, std::string(256, 'c'));
  EXPECT_EQ(c.host(), "");
  EXPECT_EQ(c.u64(6 + 256), 0u);
  EXPECT_EQ(c.cert_hash().size(), 256u);
}

using app::call::setting::CallSettingState;

TEST(CallSettingState, DefaultEncoderBlocks) {
  auto s = CallSettingState::default_();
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
  const std::string label = std::string(127, 'x') + "\xc3\xa9" + std::string(71, 'y');  // 200 bytes
  std::vector<DeviceRecord> devices;
  for (int i = 0; i < 33; ++i) devices.push_back(DeviceRecord::new_(1, "dev-" + std::to_string(i), label));
  auto s = CallDevicesState::default_();
  s.set_entries(devices);
  auto back = s.entries();
  ASSERT_EQ(back.size(), 32u);
  EXPECT_EQ(back[31].str<128>(7), "dev-31");
  EXPECT_EQ(back[0].str<128>(143), std::string(127, 'x'));  // cut before the é
}

using app::call::session::CallSessionState;
using app::call::session::CallSessionTile;

TEST(CallSessionState, ListSetterReportsChangeOnlyOnRealChange) {
  auto s = CallSessionState::default_();
  std::vector<CallSessionTile> tiles = {CallSessionTile::new_(1, 2, 0, 1, 1, 0, 50),
                                        CallSessionTile::new_(3, 4, 1, 0, 1, 9, 0)};
  EXPECT_TRUE(s.set_session_list(tiles, 1, 4));
  EXPECT_EQ(s.entry_count(), 2);
  EXPECT_EQ(s.u16(33), 2);
  EXPECT_FALSE(s.set_session_list(tiles, 1, 4));
  EXPECT_TRUE(s.set_session_list(tiles, 2, 4));
  tiles[1] = CallSessionTile::new_(3, 4, 1, 0, 0, 9, 0);
  EXPECT_TRUE(s.set_session_list(tiles, 2, 4));
  ASSERT_EQ(s.entries().size(), 2u);
  EXPECT_EQ(s.entries()[1].u8(24), 0);
  EXPECT_EQ(s.size(), 2092u);
}

TEST(CallView, TrackSwitchesUseTheirBytes) {
  auto v = view::call::CallView::default_();
  EXPECT_EQ(v.status(), app::call::CallStatus::Idle);
  v.set_track_enabled(1, true);
  v.set_track_enabled(3, true);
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
  view.set_selected_channel_id(0x0102030405060708);
  EXPECT_EQ(view.selected_channel_id(), 0x0102030405060708u);
  EXPECT_EQ(view.u64(14), 0x0102030405060708u);
  EXPECT_EQ(shared.selected_channel_id(), 0u);
  EXPECT_EQ(view.selected_server_id(), 0u);

  using fenk_protocol::entity::gif::GifResult;
  auto gif = GifResult::new_("id", "", "", 7, "title");
  EXPECT_EQ(gif.text_64(), "id");
  EXPECT_EQ(gif.text_128(), "title");
  EXPECT_EQ(gif.value(), 7u);

  using fenk_protocol::entity::state::view::server::query::ServerQueryFormState;
  EXPECT_EQ(ServerQueryFormState::default_().list_limit(), 50u);
  auto cut = ServerQueryFormState::wrap(fenk_protocol::entity::primitives::RecordView(
      fenk_protocol::entity::primitives::SharedBytes::copy_of(ServerQueryFormState::default_().bytes().first(20))));
  EXPECT_EQ(cut.list_limit(), 0u);
}

}  // namespace
