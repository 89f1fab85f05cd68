/*
 * Pins the byte layout of request, push and state records by building them and reading them back
 * at fixed offsets. The requests open with a 17-byte head: version, tag, the first argument, a
 * status byte and a two-byte error code; state records start their own fields at byte 6. A request
 * type also reads its reply, so the parse tests copy the bytes of a built record and alter them
 * step by step. Lists and texts have fixed room, and the tests show whether input beyond it is cut
 * or emptied.
 */
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/read.hpp"
#include "fenk_protocol/entity/view.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace fenk_protocol::entity {
namespace {

using primitives::Byte;

// Reads through a bare pointer with no bounds check, so at + 8 must not pass the end of b; the
// tests assert the size first where it matters.
std::uint64_t le64(std::span<const Byte> b, std::size_t at) { return primitives::le::load<std::uint64_t>(b.data() + at); }

// The end is exclusive, so zero(b, 31, 103) covers bytes 31 to 102. An empty range counts as zero.
bool zero(std::span<const Byte> b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(Requests, ServerStatsGetLaysOutHeaderAndFieldsLittleEndian) {
  auto r = events::server::stats::get::ServerStatsGetRequest::new_(0x0102030405060708, 11, 22, 33);
  const auto b = r.bytes();
  // The 17-byte head and three 8-byte fields at 17, 25 and 33 make 41.
  ASSERT_EQ(b.size(), 41u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(primitives::le::load<std::uint32_t>(b.data() + 2), 0x3569e024u);
  EXPECT_EQ(le64(b, 6), 0x0102030405060708u);
  EXPECT_EQ(b[14], 0);
  EXPECT_EQ(b[15], 0);
  EXPECT_EQ(b[16], 0);
  EXPECT_EQ(le64(b, 17), 11u);
  EXPECT_EQ(le64(b, 25), 22u);
  EXPECT_EQ(le64(b, 33), 33u);
  EXPECT_EQ(r.shared().holders(), 1u);
}

TEST(Requests, ReplyErrorCodeNamesTheFailure) {
  auto r = events::server::stats::get::ServerStatsGetRequest::new_(1, 0, 0, 0);
  EXPECT_EQ(r.view().error_code(), ServiceErrorCode::None);
  r.set<std::uint16_t>(15, 3819);  // not in the table: a failure named None
  // Any non-zero raw code is a failure, so a caller that only compares error_code() with None
  // would take this reply for a success.
  EXPECT_NE(r.view().raw_error_code(), 0);
  EXPECT_EQ(r.view().error_code(), ServiceErrorCode::None);
  r.set<std::uint16_t>(15, 2300);
  EXPECT_EQ(r.view().error_code().name(), "CallNotFound");
}

TEST(Requests, StringsAreStoredOrEmptiedAndUserNamesLowerCased) {
  using events::friends::request::create::FriendRequestCreateRequest;
  auto by_name = FriendRequestCreateRequest::new_(1, 2, 3, 0, "Alice_B");
  EXPECT_EQ(by_name.u64(33), 0u);
  EXPECT_EQ(by_name.str<28>(41), "alice_b");
  EXPECT_EQ(by_name.u32(41 + 36), 0u);
  // 29 bytes exceed the 28 of the field. The name is emptied, not cut, since a cut name could
  // belong to another user.
  auto too_long = FriendRequestCreateRequest::new_(1, 2, 3, 0, std::string(29, 'a'));
  EXPECT_EQ(too_long.str<28>(41), "");

  using events::account::profile::update::AccountProfileUpdateRequest;
  // The 49-byte name is dropped without touching its neighbours. A text takes its capacity plus an
  // 8-byte length, so the next one starts at 33 + 48 + 8 = 89 and the last field at 89 + 256 + 8 =
  // 353.
  auto p = AccountProfileUpdateRequest::new_(1, 2, 3, std::string(49, 'n'), "about me", 77);
  EXPECT_EQ(p.str<48>(33), "");
  EXPECT_EQ(p.str<256>(89), "about me");
  EXPECT_EQ(p.u64(353), 77u);
}

TEST(Requests, CallRequestsCarryTheirConstants) {
  using primitives::string::DisplayName;
  // 48 bytes fill the field exactly, so nothing is truncated and the length stored at 57 + 48 =
  // 105 is 48.
  auto name = DisplayName::from_str_truncated(std::string(48, 'd'));
  auto create = events::anonymous::call::session::create::AnonymousCallCreateRequest::new_(5, 99, name);
  ASSERT_EQ(create.size(), 113u);
  EXPECT_EQ(create.u64(17), 3u);
  EXPECT_EQ(create.u64(25), 99u);
  EXPECT_EQ(create.u64(33), 0u);
  EXPECT_EQ(create.u64(41), 0u);
  EXPECT_EQ(create.u64(49), events::CLIENT_CAPABILITIES);
  EXPECT_EQ(create.str<48>(57), std::string(48, 'd'));
  EXPECT_EQ(create.u64(105), 48u);

  // The call code 01..08 (most significant first) is stored little-endian.
  auto join = events::anonymous::call::session::join::AnonymousCallJoinRequest::new_(6, 0x0102030405060708, 99, name);
  ASSERT_EQ(join.size(), 105u);
  const Byte want[] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(join.bytes().data() + 17, want, 8), 0);
  EXPECT_EQ(join.u64(41), 3u);

  auto channel = events::server::channel::call::session::create::ServerChannelCallSessionCreateRequest::new_(1, 2, 3, 4, 5);
  EXPECT_EQ(channel.u64(65), 7u);
  EXPECT_EQ(channel.u64(73), 3u);
}

TEST(Requests, PublishReplyReaderChecksStatusAndKind) {
  using events::anonymous::call::track::publish::AnonymousCallTrackPublishRequest;
  // The reply has the layout of the request, so a freshly built request, with status 0, serves as
  // an acceptable reply.
  auto reply = AnonymousCallTrackPublishRequest::new_(1, 2, 3, 3, 1);
  std::vector<Byte> b(reply.bytes().begin(), reply.bytes().end());
  EXPECT_TRUE(AnonymousCallTrackPublishRequest::parse(b).ok());
  b[33] = 4;
  EXPECT_FALSE(AnonymousCallTrackPublishRequest::parse(b).ok());
  // The kind goes back to its last valid value, so that the next refusal can come only from the
  // status at byte 14, where 2 is the highest accepted.
  b[33] = 3;
  b[14] = 3;
  EXPECT_FALSE(AnonymousCallTrackPublishRequest::parse(b).ok());
  b[14] = 2;
  EXPECT_TRUE(AnonymousCallTrackPublishRequest::parse(b).ok());
}

TEST(Requests, ProfileBatchesHoldAtMost32Ids) {
  using events::anonymous::profile::batch_get::AnonymousAccountProfileBatchGetRequest;
  std::vector<std::uint64_t> ids(40);
  std::iota(ids.begin(), ids.end(), 1000);
  // The caller splits the 40 ids itself: 1000 to 1031 go into the first request and 1032 to 1039
  // into the second.
  auto first = AnonymousAccountProfileBatchGetRequest::from_ids(1, std::span(ids).first(32));
  auto second = AnonymousAccountProfileBatchGetRequest::from_ids(2, std::span(ids).subspan(32));
  EXPECT_EQ(first.count(), 32u);
  EXPECT_EQ(second.count(), 8u);
  EXPECT_EQ(second.ids(), std::vector<std::uint64_t>(ids.begin() + 32, ids.end()));
  // Ids start at byte 21, so eight of them end at 85. The other 24 places, up to 21 + 32 * 8 =
  // 277, must be zero and not left unset.
  EXPECT_TRUE(zero(second.bytes(), 21 + 8 * 8, 277));
  ASSERT_EQ(first.size(), 277u);
  EXPECT_EQ(first.u64(21 + 31 * 8), 1031u);
}

TEST(Requests, ChannelManifestUpdateWithThreeChannels) {
  using events::server::channel::manifest::update::ServerChannelManifestUpdateRequest;
  const std::uint64_t channels[] = {7, 8, 9};
  auto r = ServerChannelManifestUpdateRequest::new_(1, 2, 3, 4, channels);
  // The size does not depend on the number of channels: 45 bytes come before the list and 512
  // places of 8 bytes follow.
  ASSERT_EQ(r.size(), 4141u);
  EXPECT_EQ(r.count(), 3u);
  EXPECT_EQ(r.u64(45), 7u);
  EXPECT_EQ(r.u64(53), 8u);
  EXPECT_EQ(r.u64(61), 9u);
  EXPECT_TRUE(zero(r.bytes(), 69, 4141));
  std::vector<std::uint64_t> many(600, 1);
  // Of the 600 channels the last 88 are dropped without an error, so a caller with more than 512
  // has to notice that itself.
  EXPECT_EQ(ServerChannelManifestUpdateRequest::new_(1, 2, 3, 4, many).count(), 512u);
}

// Empty texts and byte lists usually come as views without a data pointer;
// the builders must not hand that pointer to memcpy.
TEST(Requests, BuildersTakeEmptyInputsWithoutAData) {
  using events::server::channel::manifest::update::ServerChannelManifestUpdateRequest;
  auto manifest = ServerChannelManifestUpdateRequest::new_(1, 2, 3, 4, std::span<const std::uint64_t>{});
  EXPECT_EQ(manifest.count(), 0u);
  // The range starts at the count, at byte 41, so this covers both the zero count and the whole
  // unused list.
  EXPECT_TRUE(zero(manifest.bytes(), 41, 4141));
  auto auth = events::account::authenticate::AuthenticateRequest::new_(1, 2, 3, 4, std::span<const Byte>{});
  EXPECT_TRUE(zero(auth.bytes(), 41, 105));
  // Writing an empty span must leave the field as it was.
  auth.set_raw(41, std::span<const Byte>{});
  EXPECT_TRUE(zero(auth.bytes(), 41, 105));
  auto session = account::session::AccountSessionState::new_(7, 8);
  EXPECT_EQ(session.label(), "");
  EXPECT_TRUE(zero(session.bytes(), 31, 103));
  EXPECT_EQ(primitives::string::FixedString<8>::from_str_truncated(std::string_view{}).stored_length(), 0u);
}

TEST(MessageHeads, EmptyBodyAndNoMentions) {
  using events::conversation::message::create::ConversationMessageCreateRequest;
  auto head = ConversationMessageCreateRequest::new_(1, 2, 3, 4, 0, 0, {});
  ASSERT_EQ(head.size(), 643u);
  EXPECT_TRUE(zero(head.bytes(), 65, 643));
  const std::vector<Byte> arena(64, 0x11);
  // The head is given up by the move and should not be used afterwards. The body goes behind its
  // 643 bytes, and its length follows from the size of the record.
  auto full = ConversationMessageCreateRequest::with_body(std::move(head), arena);
  EXPECT_EQ(full.size(), 643u + 64u);
  EXPECT_EQ(full.body().size(), 64u);
}

// Mentions are stored as two parallel arrays: the count at 65, 64 kind bytes from 67 and 64
// targets from 131, which ends at 131 + 512 = 643. Mention i therefore has its kind at 67 + i and
// its target at 131 + 8 * i. The last six of the 70 are dropped.
TEST(MessageHeads, MentionsAreCappedAt64InOrder) {
  std::vector<events::message::Mention> mentions;
  for (int i = 0; i < 70; ++i) mentions.push_back({static_cast<std::uint64_t>(100 + i), static_cast<std::uint8_t>(i)});
  using events::conversation::message::create::ConversationMessageCreateRequest;
  auto r = ConversationMessageCreateRequest::new_(1, 2, 3, 4, 0, 0, mentions);
  EXPECT_EQ(r.u16(65), 64);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(r.u8(67 + i), i);
    EXPECT_EQ(r.u64(131 + 8 * i), 100u + i);
  }
  auto back = events::message::read_mentions(r.view(), 65);
  ASSERT_EQ(back.size(), 64u);
  EXPECT_EQ(back[63].target, 163u);

  using events::conversation::message::update::ConversationMessageUpdateRequest;
  auto u = ConversationMessageUpdateRequest::new_(1, 2, 3, 4, 5, std::span(mentions).first(2));
  ASSERT_EQ(u.size(), 627u);
  // The same mention block starts at 49 here, so the kinds begin at 51 and the targets at 115; the
  // second mention is at 52 and 123.
  EXPECT_EQ(u.u16(49), 2);
  EXPECT_EQ(u.u8(52), 1);
  EXPECT_EQ(u.u64(115 + 8), 101u);
  using events::messaging::create::ServerChannelMessageCreateRequest;
  auto c = ServerChannelMessageCreateRequest::new_(1, 2, 3, 4, 5, 0, 6, std::span(mentions).first(1));
  EXPECT_EQ(c.u64(57), 6u);
  EXPECT_EQ(c.u16(65), 1);
}

TEST(Requests, GifSearchAppendsTheQueryAsATail) {
  using events::gif::search::GifSearchRequest;
  auto empty = GifSearchRequest::with_body(GifSearchRequest::new_(1, 2, 3, 0, 24), std::string_view{});
  // The fixed part alone is 50 bytes, and an empty query adds nothing to it.
  EXPECT_EQ(empty.size(), 50u);
  auto query = GifSearchRequest::with_body(GifSearchRequest::new_(1, 2, 3, 0, 24), std::string_view("hello"));
  ASSERT_EQ(query.size(), 55u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(query.bytes().data() + 50), 5), "hello");
  EXPECT_EQ(query.u64(41), 24u);
}

TEST(Requests, ReactionReplyHasTwoVersions) {
  using events::server::message::reaction::get::MessageReactionGetRequest;
  auto v1 = MessageReactionGetRequest::new_(1, 2, 3, 4, 5, 6);
  std::vector<Byte> b(v1.bytes().begin(), v1.bytes().end());
  auto r1 = MessageReactionGetRequest::parse(b);
  ASSERT_TRUE(r1.ok());
  EXPECT_EQ(r1->reply_version(), 1);
  b[0] = 2;
  // Version 2 needs at least 69 bytes, so 68 is tried first. The resize to 69 then adds one zero
  // byte and changes nothing else.
  b.resize(68);
  EXPECT_FALSE(MessageReactionGetRequest::parse(b).ok());
  b.resize(69);
  auto r2 = MessageReactionGetRequest::parse(b);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->reply_version(), 2);
  b[14] = 3;
  EXPECT_FALSE(MessageReactionGetRequest::parse(b).ok());
  // The status is made valid again, so that only the unknown version 3 can cause the refusal.
  b[14] = 0;
  b[0] = 3;
  EXPECT_FALSE(MessageReactionGetRequest::parse(b).ok());
}

TEST(AccountSession, NewRecordLayout) {
  auto s = account::session::AccountSessionState::new_(7, 9);
  ASSERT_EQ(s.size(), 111u);
  EXPECT_EQ(s.u64(6), 7u);
  EXPECT_EQ(s.u64(14), 9u);
  // Both times are equal in a new record, so a reader can tell that it has not been updated since
  // it was made.
  EXPECT_EQ(s.i64(22), s.i64(103));
  EXPECT_GT(s.created_at(), 0);
  EXPECT_EQ(s.u8(30), 0);
  EXPECT_TRUE(zero(s.bytes(), 31, 103));
}

TEST(AccountSession, ReaderAcceptsExactly111BytesAndKindsBelow5) {
  using account::session::AccountSessionState;
  auto s = AccountSessionState::new_(7, 9);
  std::vector<Byte> b(s.bytes().begin(), s.bytes().end());
  EXPECT_TRUE(AccountSessionState::parse(b).ok());
  b[30] = 5;
  EXPECT_FALSE(AccountSessionState::parse(b).ok());
  // Kind 4 is the last valid one. It has to be back in place before the size is changed, or the
  // refusals below would prove nothing about the size.
  b[30] = 4;
  EXPECT_TRUE(AccountSessionState::parse(b).ok());
  b.push_back(0);
  EXPECT_FALSE(AccountSessionState::parse(b).ok());
  b.resize(110);
  EXPECT_FALSE(AccountSessionState::parse(b).ok());
}

TEST(AccountCreate, GapsStayZeroAndTheBindingTranscriptIsExact) {
  using events::account::create::AccountCreateRequest;
  // Each kind of input has its own fill byte, so a field that ends up in the wrong place shows.
  std::vector<Byte> key32(32, 0xaa), key1184(1184, 0xbb), sig(64, 0xcc);
  auto r = AccountCreateRequest::new_(1, 0, 0, "Dana", "dana@example.org", 123456, "device", "", 42, 0, key32,
                                      key1184, key32, sig, key1184, key32, {});
  ASSERT_EQ(r.size(), 3253u);
  // Optional parts keep their room when they are absent, 72 bytes here and 16 below, so the
  // offsets after them do not move.
  EXPECT_TRUE(zero(r.bytes(), 493, 565));    // no second text
  EXPECT_TRUE(zero(r.bytes(), 3237, 3253));  // no platform invite
  EXPECT_EQ(r.str<256>(153), "dana@example.org");
  EXPECT_EQ(r.i64(565), 42);

  const auto t = events::account::build_key_binding_transcript(std::span<const Byte, 32>(key32.data(), 32), 1,
                                                               std::span<const Byte, 1184>(key1184.data(), 1184));
  // The label's 29 bytes, the 32-byte key, a 4-byte number and the 1184-byte key add up to 1249
  // with no separators. Both sides of a signature need the same bytes, so the order and the
  // little-endian number at 61 are fixed.
  ASSERT_EQ(t.size(), 1249u);
  EXPECT_EQ(std::string(t.begin(), t.begin() + 29), events::account::KEY_BINDING_LABEL);
  EXPECT_EQ(t[29], 0xaa);
  EXPECT_EQ((std::vector<Byte>(t.begin() + 61, t.begin() + 65)), (std::vector<Byte>{1, 0, 0, 0}));
  EXPECT_EQ(t[65], 0xbb);
  EXPECT_EQ(t[1248], 0xbb);
}

TEST(EnergyRecords, CoherenceBuilderAndExactSizeReaders) {
  using events::account::energy::snapshot_updated::EnergyBalanceSnapshotUpdated;
  using events::account::energy::snapshot_updated::EnergyProjectionCoherenceChanged;
  auto c = EnergyProjectionCoherenceChanged::new_(5, 0, 1);
  EXPECT_EQ(c.size(), 16u);
  EXPECT_EQ(c.u64(6), 5u);
  EXPECT_EQ(c.u8(15), 1);
  auto snapshot = EnergyBalanceSnapshotUpdated::default_();
  std::vector<Byte> b(snapshot.bytes().begin(), snapshot.bytes().end());
  EXPECT_TRUE(EnergyBalanceSnapshotUpdated::parse(b).ok());
  // Unlike requests that may carry a tail, this record has one exact size, so a single byte more
  // is refused.
  b.push_back(0);
  EXPECT_FALSE(EnergyBalanceSnapshotUpdated::parse(b).ok());
  b.resize(85);
  EXPECT_FALSE(EnergyBalanceSnapshotUpdated::parse(b).ok());
}

TEST(CallTrack, EnabledSetterStampsTheTimeOnAPrivateCopy) {
  auto track = call::session::track::CallSessionTrack::new_(1, 2, 1, 0, 3, 0);
  // This second holder is taken before the setter runs. It makes the setter copy the buffer, and
  // its own flag at 47 and time at 31 must stay zero.
  auto other = track.view();
  call::session::track::set_enabled(track, true);
  EXPECT_EQ(track.u8(47), 1);
  EXPECT_GT(track.i64(31), 0);
  EXPECT_EQ(other.u8(47), 0);
  EXPECT_EQ(other.i64(31), 0);
}

}  // namespace
}  // namespace fenk_protocol::entity

namespace fenk_protocol::entity {
namespace {

TEST(ReadOrLog, DropsRefusedRecords) {
  using events::server::stats::get::ServerStatsGetRequest;
  auto ok = ServerStatsGetRequest::new_(1, 2, 3, 4);
  EXPECT_TRUE(read_or_log<ServerStatsGetRequest>(ok.shared()).has_value());
  // One byte less than the 41 the reader needs. The result is just an empty optional, so the
  // caller does not learn the reason from it.
  auto shorter = primitives::SharedBytes::copy_of(ok.bytes().first(40));
  EXPECT_FALSE(read_or_log<ServerStatsGetRequest>(std::move(shorter)).has_value());
}

TEST(PinFromPush, TakesThePushFieldsInOrder) {
  auto push = events::server::message::pin::created::ServerMessagePinCreated::new_(1, 14, 22, 30, 38);
  auto pin = server::message::pin::from_push(push);
  // The pin does not keep the order of the arguments: 22 comes before 14. The field at 38 has no
  // counterpart in the push and stays 0.
  EXPECT_EQ(pin.u64(6), 22u);
  EXPECT_EQ(pin.u64(14), 14u);
  EXPECT_EQ(pin.u64(22), 30u);
  EXPECT_EQ(pin.u64(30), 38u);
  EXPECT_EQ(pin.u64(38), 0u);
}

TEST(ParticipantCapabilities, ReadAsAFlagSet) {
  auto p = call::session::participant::CallSessionParticipant::new_(1, 2, 3, 0x10, 3, {});
  const auto caps = call::session::participant::capabilities(p);
  EXPECT_EQ(caps.data, 3u);
  // contains takes a mask, not a bit number: 3 & 2 is non-zero.
  EXPECT_TRUE(caps.contains(2));
  EXPECT_EQ(fmt::format("{}", caps), "Flags { data: 3, _marker: _CallSessionParticipantCapability }");
}

}  // namespace
}  // namespace fenk_protocol::entity
