/*
 * Pins the wire image of the catalogue's request builders byte for byte. rows() pairs a builder
 * call with the tag, length and non-zero fields its record must have. ByteImages builds the
 * records, checks the header through the view's accessors, compares the listed fields and then
 * requires zero everywhere else, so a field that moves fails even when the length stays the same.
 * A second test follows the session words from an account session record into a built request.
 */
#include "client_transport/catalogue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace client_transport::catalogue {
namespace {

// One expected field: `width` little-endian bytes of `value`, or the bytes of
// `text` when it is set.
struct Field {
  // Counted from the start of the record, header included. offset + width must stay within the
  // row's length, since the test indexes without a bounds check.
  std::size_t offset;
  std::size_t width;
  // Compared only when text is empty, and then width is at most 8: a shift by 64 bits or more is
  // undefined.
  std::uint64_t value = 0;
  // width must not exceed the text's length. The field covers the characters alone, so padding
  // behind them falls to the zero check.
  std::string text = {};
};

struct Row {
  const char* name;
  std::uint32_t tag;
  // Called inside the test loop, so a failure is reported under the row's name.
  std::function<RecordView()> build;
  // The whole record, including trailing zeros that no field names: the profile batch has 277
  // bytes although its last field ends before byte 37.
  std::size_t length;
  std::vector<Field> fields;  // every non-zero byte after the 17-byte header
};

// Two different words, so a builder that swaps session and account fails at bytes 17 and 25.
constexpr SessionWords W{0x1111, 0x2222};
// All eight bytes differ, so a reversed or shifted identifier cannot compare equal.
constexpr std::uint64_t ID = 0x0102030405060708;

// The lambdas hold key, target and ids by value because they run after this function has returned.
// For the media updates the kind shows in the tag alone: a kind byte written into the record would
// fail the zero check. Text in a fixed area is followed by its length, as "home" at 33 with its
// length 4 at 97; the gif search text instead ends the record, 50 bytes plus 4 for "cats".
std::vector<Row> rows() {
  // The transfer carries this key as 32 lower-case hex digits, the reaction records as 16 raw
  // bytes. The rows check those as two little-endian words: 00 01 ab ff 04 05 06 07 reads as
  // 0x07060504ffab0100.
  const std::array<std::uint8_t, 16> key{0x00, 0x01, 0xab, 0xff, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xf0};
  // Kind 1, scope 7, primary 9, no secondary, message 11.
  std::array<std::uint8_t, 33> target{};
  target[0] = 1;
  // The numbers are little-endian u64, so setting the first byte is enough. With the target at 49,
  // as in the reaction create record, scope lands at 50, primary at 58 and message at 74.
  target[1] = 7;
  target[9] = 9;
  target[25] = 11;
  const std::vector<std::uint64_t> ids{7, 9};
  return {
      {"gif search", 0x4a902ef3, [] { return gif_search(ID, W, "cats"); }, 54,
       {{17, 8, W.session}, {25, 8, W.account}, {41, 8, 24}, {50, 4, 0, "cats"}}},
      {"gif search, empty text", 0x4a902ef3, [] { return gif_search(ID, W, ""); }, 50,
       {{17, 8, W.session}, {25, 8, W.account}, {41, 8, 24}}},
      {"gif trending", 0x12970074, [] { return gif_trending(ID, W); }, 50,
       {{17, 8, W.session}, {25, 8, W.account}, {41, 8, 24}}},
      {"account servers list", 0xceac736c, [] { return account_servers_list(ID, W, 3, 4); }, 45,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 4, 3}, {37, 4, 4}}},
      {"server create of a new account", 0xd986c81c, [] { return server_create_default(ID, W, "home"); }, 394,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 4, 0, "home"}, {97, 8, 4}, {105, 1, 1},
        {106, 7, 0, "general"}, {170, 8, 7}, {178, 6, 0, "member"}, {242, 8, 6},
        {250, 19, 0, "Default member role"}, {378, 8, 19}}},
      {"global topics", 0x9ee24bfa, [] { return global_topics_list(ID, W, 99); }, 53,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 99}, {45, 4, 50}}},
      {"balance query", 0x6a530423, [] { return energy_balance_query(ID, W); }, 65,
       {{17, 8, W.session}, {25, 8, W.account}}},
      {"tx list", 0x9b8dcf86, [] { return energy_tx_list(ID, W); }, 49,
       {{17, 8, W.session}, {25, 8, W.account}, {41, 4, 50}}},
      {"energy transfer", 0x61af58a4, [key] { return energy_transfer(ID, W, key, 300, 400); }, 129,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 32, 0, "0001abff0405060708090a0b0c0d0ef0"}, {97, 8, 32},
        {105, 8, 300}, {113, 8, 400}}},
      {"energy reaction create", 0x724d69df, [key, target] { return energy_reaction_create(ID, W, key, target, 77); },
       107, {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 0x07060504ffab0100},
             {41, 8, 0xf00e0d0c0b0a0908}, {49, 1, 1}, {50, 8, 7}, {58, 8, 9}, {74, 8, 11}, {82, 8, 77}}},
      {"energy reaction status", 0x5351ecb5, [key, target] { return energy_reaction_status(ID, W, key, target); }, 83,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 0x07060504ffab0100}, {41, 8, 0xf00e0d0c0b0a0908},
        {49, 1, 1}, {50, 8, 7}, {58, 8, 9}, {74, 8, 11}}},
      {"energy reaction list", 0x3356ba3a, [target] { return energy_reaction_list(ID, W, target); }, 100,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 1, 1}, {34, 8, 7}, {42, 8, 9}, {58, 8, 11}, {82, 2, 100}}},
      {"energy reaction inbox", 0x7e97050f, [] { return energy_reaction_inbox(ID, W); }, 59,
       {{17, 8, W.session}, {25, 8, W.account}, {49, 2, 100}}},
      {"friend list", 0xa9113763, [] { return friend_list(ID, W, FriendList::Friends, 200); }, 49,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 200}, {41, 4, 100}}},
      {"incoming list", 0x4bab938c, [] { return friend_list(ID, W, FriendList::Incoming, 0); }, 49,
       {{17, 8, W.session}, {25, 8, W.account}, {41, 4, 100}}},
      {"outgoing list", 0x06c1bbed, [] { return friend_list(ID, W, FriendList::Outgoing, 100); }, 49,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 100}, {41, 4, 100}}},
      {"account avatar (kind 0)", 0x05776385, [] { return account_media_update(ID, 0, W, "image/png", 10); }, 4285,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 9, 0, "image/png"}, {161, 8, 9}, {169, 4, 10}}},
      {"account banner (kind 1)", 0x0fada2c4, [] { return account_media_update(ID, 1, W, "", 1); }, 4285,
       {{17, 8, W.session}, {25, 8, W.account}, {169, 4, 1}}},
      {"account cover (kind 2)", 0x922c8573, [] { return account_media_update(ID, 2, W, "", 1); }, 4285,
       {{17, 8, W.session}, {25, 8, W.account}, {169, 4, 1}}},
      {"server banner (byte 1)", 0x67669302, [] { return server_media_update(ID, 1, W, 8, "", 2); }, 4293,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 8}, {177, 4, 2}}},
      {"server avatar (byte 2)", 0x64ee0aa6, [] { return server_media_update(ID, 2, W, 8, "", 2); }, 4293,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 8}, {177, 4, 2}}},
      {"channel watch", 0x99a3e29d, [] { return channel_watch(ID, W, 3, 5); }, 49,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 3}, {41, 8, 5}}},
      {"channel unwatch", 0xd12a358f, [] { return channel_unwatch(ID, W, 3, 4); }, 49,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 3}, {41, 8, 4}}},
      {"pinned list", 0x1a03bd6e, [] { return pinned_message_list(ID, W, 3, 5); }, 49,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 3}, {41, 8, 5}}},
      {"role cascade", 0x4c5f4e04, [] { return role_members_list(ID, W, 3, 6, 50); }, 75,
       {{17, 8, W.session}, {25, 8, W.account}, {33, 8, 3}, {41, 8, 6}, {57, 4, 50}}},
      {"profile batch", 0x7672bf6a, [ids] { return profile_batch(ID, ids); }, 277,
       {{17, 4, 2}, {21, 8, 7}, {29, 8, 9}}},
  };
}

TEST(RequestCatalogue, ByteImages) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const RecordView r = row.build();
    // Fatal because the loops below index up to row.length; the rows after a failing one are then
    // not checked.
    ASSERT_EQ(r.size(), row.length);
    EXPECT_EQ(r.version(), 1);
    EXPECT_EQ(r.tag(), row.tag);
    EXPECT_EQ(r.request_id(), ID);
    EXPECT_EQ(r.reply_status(), 0);
    EXPECT_EQ(r.raw_error_code(), 0);
    std::vector<bool> covered(r.size(), false);
    for (const Field& f : row.fields) {
      for (std::size_t i = 0; i < f.width; ++i) {
        covered[f.offset + i] = true;
        // Byte i is bits 8i to 8i+7 of the value: 300 (0x012c) at 105 is expected as 0x2c, 0x01
        // and six zeros.
        const std::uint8_t want = f.text.empty() ? static_cast<std::uint8_t>(f.value >> (8 * i))
                                                 : static_cast<std::uint8_t>(f.text[i]);
        EXPECT_EQ(r.data()[f.offset + i], want) << "byte " << f.offset + i;
      }
    }
    // Starts behind the header, which the accessors above have checked.
    for (std::size_t i = 17; i < r.size(); ++i) {
      if (!covered[i]) {
        EXPECT_EQ(r.data()[i], 0) << "byte " << i << " should be zero";
      }
    }
  }
}

TEST(RequestCatalogue, SessionWordsComeFromTheSessionRecord) {
  using fenk_protocol::entity::account::session::AccountSessionState;
  // The account comes first here but second in the request, so the two numbers differ to reveal a
  // swap.
  const auto s = AccountSessionState::new_(/*account_id=*/6, /*session_id=*/14);
  const SessionWords w = SessionWords::of(s);
  EXPECT_EQ(w.session, 14u);  // written at byte 17
  EXPECT_EQ(w.account, 6u);   // written at byte 25
  using fenk_protocol::entity::events::server::channel::watch::request::ServerChannelWatchRequest;
  // Reads the request back through its typed view, so the builder's offsets and the view's must
  // agree.
  const auto r = ServerChannelWatchRequest::wrap(channel_watch(1, w, 0, 0));
  EXPECT_EQ(r.session_id(), 14u);
  EXPECT_EQ(r.account_id(), 6u);
}

}  // namespace
}  // namespace client_transport::catalogue
