/*
 * Checks the readers that turn raw bytes into manifests, entities and call pushes, mainly at the
 * edge between accepted and refused input. Small builders write a valid version and tag, and the
 * tests then change a length, a tag or a single byte. The manifest and entity readers return a
 * result that holds a value or an error, while the push reader returns an optional. Manifest and
 * entity records are tried one byte below a length that works, whereas a push must match its
 * length exactly.
 */
#include "fenk_protocol/entity/view.hpp"

#include <gtest/gtest.h>

namespace fenk_protocol::entity::view {
namespace {

namespace le = primitives::le;

// Builds manifest bytes entry by entry.
struct ManifestBuilder {
  std::vector<Byte> b;
  // The header takes 18 bytes: version 2, tag 4, account 8, count 4. The count is written as given
  // and never updated by the methods below, so a test can promise more entries than it adds.
  explicit ManifestBuilder(std::uint32_t count, std::uint64_t account = 5) : b(18, 0) {
    le::store<std::uint16_t>(b.data(), 1);
    le::store<std::uint32_t>(b.data() + 2, AccountServersManifest::TAG);
    le::store<std::uint64_t>(b.data() + 6, account);
    le::store<std::uint32_t>(b.data() + 14, count);
  }
  template <class T>
  ManifestBuilder& put(T v) {
    // The old size is the offset of the new value. The pointer is taken only after the resize,
    // which may move the storage.
    const auto at = b.size();
    b.resize(at + sizeof(T));
    le::store<T>(b.data() + at, v);
    return *this;
  }
  // Ten bytes: kind 0, the flag and the 8-byte id.
  ManifestBuilder& server(std::uint64_t id, std::uint8_t flag = 0) { return put<std::uint8_t>(0).put<std::uint8_t>(flag).put(id); }
  // The fixed part is 17 bytes: kind 1, flag 1, id 8, color 4, collapsed 1 and name length 2. The
  // name follows, then a 2-byte server count and 8 bytes for each id. The name length counts
  // bytes, not characters.
  ManifestBuilder& folder(std::uint64_t id, std::string_view name, std::vector<std::uint64_t> servers) {
    put<std::uint8_t>(1).put<std::uint8_t>(1).put(id).put<std::uint32_t>(0xff00ff).put<std::uint8_t>(1);
    put<std::uint16_t>(static_cast<std::uint16_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    put<std::uint16_t>(static_cast<std::uint16_t>(servers.size()));
    for (auto s : servers) put(s);
    return *this;
  }
};

TEST(Manifest, ParsesAServerEntryAndAFolderEntry) {
  auto m = ManifestBuilder(2).server(11, 1).folder(22, "work", {33, 44});
  // 18 for the header, 10 for the server, and 17 + 4 + 2 + 2 × 8 = 39 for the folder make 67.
  ASSERT_EQ(m.b.size(), 67u);
  auto r = parse_account_servers_manifest(m.b);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->account_id, 5u);
  EXPECT_EQ(r->version, 1);
  ASSERT_EQ(r->entries.size(), 2u);
  EXPECT_EQ(r->entries[0].kind, ManifestEntry::Kind::Server);
  EXPECT_EQ(r->entries[0].id, 11u);
  EXPECT_EQ(r->entries[0].flag, 1);
  const auto& f = r->entries[1];
  EXPECT_EQ(f.kind, ManifestEntry::Kind::Folder);
  EXPECT_EQ(f.id, 22u);
  EXPECT_EQ(f.color, 0xff00ffu);
  EXPECT_EQ(f.collapsed, 1);
  EXPECT_EQ(f.name, "work");
  EXPECT_EQ(f.server_ids, (std::vector<std::uint64_t>{33, 44}));
}

TEST(Manifest, RefusesMalformedRecords) {
  struct Case {
    const char* what;
    std::vector<Byte> bytes;
    bool ok;
  };
  auto truncate = [](std::vector<Byte> v, std::size_t n) {
    v.resize(n);
    return v;
  };
  auto other_tag = ManifestBuilder(0).b;
  // Flips one bit in the lowest tag byte, as the tag starts at offset 2 behind the version.
  other_tag[2] ^= 1;
  auto version_9 = ManifestBuilder(0).b;
  version_9[0] = 9;
  // The cuts end inside a field: 27 is one byte short of a header and a server entry, 18 + 17 + 2
  // leaves two of the four name bytes, and the cut ending in + 15 leaves one byte too few for two
  // ids.
  const std::vector<Case> cases = {
      {"empty with 18 bytes", ManifestBuilder(0).b, true},
      {"17 bytes", truncate(ManifestBuilder(0).b, 17), false},
      {"other tag", other_tag, false},
      {"any version is kept", version_9, true},
      {"promises 3, holds 2", ManifestBuilder(3).server(1).server(2).b, false},
      {"kind 2", ManifestBuilder(1).put<std::uint8_t>(2).put<std::uint8_t>(0).put<std::uint64_t>(1).b, false},
      {"truncated server entry", truncate(ManifestBuilder(1).server(1).b, 27), false},
      {"folder name not utf-8", ManifestBuilder(1).folder(1, "\xc3\x28", {}).b, false},
      {"folder name runs past the end", truncate(ManifestBuilder(1).folder(1, "abcd", {}).b, 18 + 17 + 2), false},
      {"folder ids run past the end", truncate(ManifestBuilder(1).folder(1, "a", {1, 2}).b, 18 + 17 + 1 + 2 + 15),
       false},
      {"folder without servers", ManifestBuilder(1).folder(1, "", {}).b, true},
      {"trailing bytes ignored", ManifestBuilder(1).server(1).put<std::uint32_t>(7).b, true},
      {"huge count, no entries", ManifestBuilder(0xffffffff).b, false},
  };
  for (const auto& c : cases) {
    auto r = parse_account_servers_manifest(c.bytes);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    // The error may be read only from a failed result. The case text in the messages tells which
    // row broke.
    if (!r.ok()) {
      EXPECT_EQ(r.error(), ServiceErrorCode::InvalidLayout) << c.what;
    }
  }
}

TEST(EntityReaders, MinimumLengthsAndChecks) {
  // Zeros behind a valid version and tag, so that length is what decides in the pairs below.
  auto record = [](std::uint32_t tag, std::size_t size) {
    std::vector<Byte> b(size, 0);
    le::store<std::uint16_t>(b.data(), 1);
    le::store<std::uint32_t>(b.data() + 2, tag);
    return SharedBytes::copy_of(b);
  };
  EXPECT_FALSE(parse_server_invite(record(0x433f35c6, 61)).ok());
  EXPECT_TRUE(parse_server_invite(record(0x433f35c6, 62)).ok());
  EXPECT_FALSE(parse_room_metadata(record(0xd0dcddad, 286)).ok());
  EXPECT_TRUE(parse_room_metadata(record(0xd0dcddad, 287)).ok());
  EXPECT_TRUE(parse_server_message_pin(record(0xada0920b, 46)).ok());
  EXPECT_FALSE(parse_server_message_pin(record(0xada0920b, 45)).ok());
  EXPECT_TRUE(parse_keyset(record(0x7ab224f3, 187)).ok());
  EXPECT_FALSE(parse_keyset(record(0x7ab224f3, 186)).ok());
  auto settings = record(0xa8a31749, 23);
  EXPECT_TRUE(parse_server_settings(settings).ok());
  std::vector<Byte> b(settings.bytes().begin(), settings.bytes().end());
  // Offset 22 is the last byte of the 23-byte record and has a range of its own: 0 to 3 pass and 4
  // is refused, although length and tag are right.
  b[22] = 3;
  EXPECT_TRUE(parse_server_settings(SharedBytes::copy_of(b)).ok());
  b[22] = 4;
  EXPECT_FALSE(parse_server_settings(SharedBytes::copy_of(b)).ok());
  EXPECT_FALSE(parse_server_settings(record(0xa8a31749, 22)).ok());
}

}  // namespace
}  // namespace fenk_protocol::entity::view

namespace fenk_protocol::entity::call::push {
namespace {

std::vector<Byte> push(std::uint32_t tag, std::size_t size) {
  std::vector<Byte> b(size, 0);
  primitives::le::store<std::uint16_t>(b.data(), 1);
  primitives::le::store<std::uint32_t>(b.data() + 2, tag);
  // From offset 6 on each byte holds its own index, so a field read from the wrong offset gives a
  // different number.
  for (std::size_t i = 6; i < size; ++i) b[i] = static_cast<Byte>(i);
  return b;
}

TEST(CallPushes, ExactLengthOnlyAndFieldsFromTheirOffsets) {
  EXPECT_FALSE(read_call_push(push(0x1cf45a7e, 23)).has_value());
  auto left = read_call_push(push(0x1cf45a7e, 22));
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->kind, CallEventKind::ParticipantLeft);
  EXPECT_EQ(left->first, primitives::le::load<std::uint64_t>(push(0x1cf45a7e, 22).data() + 6));
  EXPECT_FALSE(left->byte.has_value());

  auto state = push(0x6a2032ea, 31);
  // The last byte of the 31. A 2 must also count as set, so flag() does not test for exactly 1.
  state[30] = 2;
  auto e = read_call_push(state);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, CallEventKind::TrackStateChanged);
  EXPECT_TRUE(e->flag());

  auto unpublished = read_call_push(push(0xa3724955, 38));
  ASSERT_TRUE(unpublished.has_value());
  EXPECT_EQ(unpublished->second, 0u);
  // For this kind the first id comes from offset 22, not from 6 as in the push above, and second
  // stays 0.
  EXPECT_EQ(unpublished->first, primitives::le::load<std::uint64_t>(push(0xa3724955, 38).data() + 22));
}

TEST(CallPushes, EchoesNeedAReplyStatusOfAtMost2) {
  auto echo = push(0x4996f52f, 42);
  // The builder leaves 14 in the reply status at offset 14, which would be refused, so the test
  // has to overwrite it. 2 is the highest value accepted, and 3 gives no event.
  echo[14] = 2;
  auto e = read_call_push(echo);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->second, primitives::le::load<std::uint64_t>(echo.data() + 33));
  echo[14] = 3;
  EXPECT_FALSE(read_call_push(echo).has_value());
  // An unknown tag gives an empty optional, just as a wrong length does.
  EXPECT_FALSE(read_call_push(push(0x12345678, 30)).has_value());
}

}  // namespace
}  // namespace fenk_protocol::entity::call::push
