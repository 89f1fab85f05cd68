/*
 * Exercises the record buffer layer from raw bytes up: parse and accepts judge a buffer against a
 * ReaderSpec, RecordView reads it with checked offsets, and set, writable_data and with_tail
 * change it without disturbing other holders. FixedString and the slot lists are then read and
 * written on top of such images. Copying is told from in-place writing by comparing data pointers
 * and holder counts, so where a test copies or moves a view is part of what it checks.
 */
#include "fenk_protocol/entity/primitives/view.hpp"

#include <gtest/gtest.h>

#include "base/testing/expect_panic.hpp"
#include "base/testing/log_capture.hpp"

#include <vector>

#include "fenk_protocol/entity/primitives/layout.hpp"
#include "fenk_protocol/entity/state.hpp"

namespace fenk_protocol::entity::primitives::view {
namespace {

using string::FixedString;

std::vector<Byte> bytes_of(std::initializer_list<int> list) {
  std::vector<Byte> v;
  for (int b : list) v.push_back(static_cast<Byte>(b));
  return v;
}

// A small fixed-layout type for the reader pattern: tag 0x11223344, 12 bytes,
// an enumeration of 3 values at byte 6 and a flag byte at 7 with bits 0xbc
// forbidden.
constexpr Check kChecks[] = {{Check::Op::MaxU8, 6, 2}, {Check::Op::NoBits, 7, 0xbc}};
// The fourth value is false, so records longer than 12 bytes pass; the exact-size test sets it to
// true.
const ReaderSpec kSpec{"Probe", 0x11223344, 12, false, kChecks};

// A head field is written only when it fits whole, so a short size gives a truncated head instead
// of a write past the end: probe(5) has its version but no tag.
std::vector<Byte> probe(std::size_t size) {
  std::vector<Byte> v(size, 0);
  if (size >= 2) le::store<std::uint16_t>(v.data(), 1);
  if (size >= 6) le::store<std::uint32_t>(v.data() + 2, 0x11223344);
  return v;
}

TEST(RecordReader, FollowsTheReaderPatternInOrder) {
  struct Case {
    const char* what;
    std::vector<Byte> bytes;
    bool accepted;
  };
  auto with = [](std::vector<Byte> v, std::size_t at, Byte value) {
    v[at] = value;
    return v;
  };
  // For the flag byte, 0x43 & 0xbc is 0 and passes, while 0x04 & 0xbc is 0x04 and fails. The
  // enumeration limit is inclusive, so 2 passes and 3 does not.
  std::vector<Case> cases = {
      {"empty", {}, false},
      {"3 bytes", bytes_of({1, 0, 0}), false},
      {"5 bytes", probe(5), false},
      {"version 2", with(probe(12), 0, 2), false},
      {"other tag", with(probe(12), 2, 0x45), false},
      {"one byte short", probe(11), false},
      {"exact size", probe(12), true},
      {"longer record (tail kept)", probe(40), true},
      {"enumeration at its last value", with(probe(12), 6, 2), true},
      {"enumeration past its last value", with(probe(12), 6, 3), false},
      {"allowed flag bits", with(probe(12), 7, 0x43), true},
      {"forbidden flag bit", with(probe(12), 7, 0x04), false},
  };
  for (const auto& c : cases) {
    auto r = parse(SharedBytes::copy_of(c.bytes), kSpec);
    EXPECT_EQ(r.ok(), c.accepted) << c.what;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), ServiceErrorCode::InvalidLayout) << c.what;
    }
  }
}

TEST(RecordReader, KeepsTheReceivedBufferWithoutCopying) {
  auto bytes = SharedBytes::copy_of(probe(40));
  // The address is taken before bytes is moved from; finding it again in the parsed record proves
  // that the buffer was handed on.
  const Byte* original = bytes.data();
  auto r = parse(std::move(bytes), kSpec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->data(), original);
  EXPECT_EQ(r->size(), 40u);
}

TEST(RecordReader, ExactSizeRefusesLongerRecords) {
  const ReaderSpec exact{"Exact", 0x11223344, 12, true, {}};
  EXPECT_TRUE(accepts(probe(12), exact));
  EXPECT_FALSE(accepts(probe(13), exact));
  EXPECT_FALSE(accepts(probe(11), exact));
}

TEST(RecordReader, RefusesAStringLongerThanItsCapacity) {
  constexpr Check checks[] = {{Check::Op::StrFits, 6, 8}};
  // The string at 6 has 8 content bytes and then its 8-byte length at 14, which makes up the 22
  // bytes. A length of 8 fills the capacity and passes, 9 does not.
  const ReaderSpec shape{"Named", 0x11223344, 22, false, checks};
  auto v = probe(22);
  le::store<std::uint64_t>(v.data() + 14, 8);
  EXPECT_TRUE(accepts(v, shape));
  le::store<std::uint64_t>(v.data() + 14, 9);
  EXPECT_FALSE(accepts(v, shape));
}

TEST(RecordView, GettersAreBoundsCheckedOnUnvalidatedBytes) {
  // These 7 bytes have not been through parse, so the getters must cope alone: a read that does
  // not fit gives zero or an empty value. u64(6) would need bytes 6 to 13, and raw(5, 3) would
  // need byte 7.
  RecordView v(SharedBytes::copy_of(bytes_of({1, 0, 0x44, 0x33, 0x22, 0x11, 7})));
  EXPECT_EQ(v.version(), 1);
  EXPECT_EQ(v.tag(), 0x11223344u);
  EXPECT_EQ(v.u8(6), 7);
  EXPECT_EQ(v.u64(6), 0u);  // would run past the end
  EXPECT_EQ(v.u8(1000), 0);
  EXPECT_EQ(v.str<8>(6), "");
  EXPECT_TRUE(v.raw(5, 3).empty());
}

TEST(RecordView, NullBufferIsABrokenContract) {
  QUON_EXPECT_PANIC(RecordView(SharedBytes{}), "record view: the byte pointer must be non-null");
}

TEST(CopyOnWrite, SharedBufferIsCopiedOnceAndOtherHoldersKeepTheirBytes) {
  RecordView a = freeze_image(probe(12));
  RecordView b = a;
  // The two holders are a and b, so the first write through b has to copy the buffer before it
  // changes byte 6.
  EXPECT_EQ(a.shared().holders(), 2u);
  set<std::uint8_t>(b, 6, 2);
  EXPECT_EQ(a.u8(6), 0);
  EXPECT_EQ(b.u8(6), 2);
  EXPECT_NE(a.data(), b.data());
  // Now unique: further writes go in place.
  const Byte* after_copy = b.data();
  set<std::uint16_t>(b, 8, 0xbeef);
  EXPECT_EQ(b.data(), after_copy);
  EXPECT_EQ(b.u16(8), 0xbeef);
}

TEST(CopyOnWrite, UniqueBufferIsWrittenInPlaceAndTailIsCopiedWhenShared) {
  RecordView a = freeze_image(probe(20));
  const Byte* p = a.data();
  EXPECT_EQ(writable_data(a), p);
  RecordView b = a;
  // Asking for writable bytes is enough to make the copy, because a still holds the same buffer;
  // nothing has been written yet.
  Byte* q = writable_data(b);
  EXPECT_NE(q, p);
  EXPECT_EQ(b.size(), 20u);  // whole record, past the fixed image too
}

TEST(FixedString, ReadsTheStoredTextOnlyWhenItIsSound) {
  struct Case {
    const char* what;
    std::vector<Byte> content;
    std::uint64_t length;
    std::string_view text;
  };
  std::vector<Case> cases = {
      {"length 0", bytes_of({'a', 'b'}), 0, ""},
      {"ascii", bytes_of({'a', 'b'}), 2, "ab"},
      {"full capacity", bytes_of({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), 8, "abcdefgh"},
      {"invalid utf-8", bytes_of({0xc3, 0x28}), 2, ""},
      {"cut inside a character", bytes_of({0xc3, 0xa9}), 1, ""},
      {"length above capacity", bytes_of({'a'}), 9, ""},
  };
  for (const auto& c : cases) {
    // The image starts zeroed, with the length behind the 8 content bytes. A stored length of 9
    // must give an empty text, since using it would take a length byte for content.
    Byte image[16] = {};
    std::memcpy(image, c.content.data(), c.content.size());
    le::store<std::uint64_t>(image + 8, c.length);
    EXPECT_EQ(FixedString<8>::as_str_at(image), c.text) << c.what;
    EXPECT_EQ(FixedString<8>::read_from(image).as_str(), c.text) << c.what;
  }
}

TEST(FixedString, AsBytesSkipsTheUtf8CheckButNotTheLengthCheck) {
  Byte image[16] = {0xff, 0xfe};
  // The content is not valid UTF-8, so a text read would come back empty where the byte read gives
  // both bytes.
  le::store<std::uint64_t>(image + 8, 2);
  EXPECT_EQ(FixedString<8>::as_bytes_at(image).size(), 2u);
  le::store<std::uint64_t>(image + 8, 9);
  EXPECT_TRUE(FixedString<8>::as_bytes_at(image).empty());
}

TEST(FixedString, TryFromStrRefusesTextsLongerThanTheCapacity) {
  EXPECT_EQ(FixedString<8>::try_from_str("12345678")->as_str(), "12345678");
  // Nine bytes do not fit in 8. try_from_str says so with an empty optional, while
  // from_str_or_empty gives the same value as for an empty text, so its caller cannot tell the two
  // apart.
  EXPECT_FALSE(FixedString<8>::try_from_str("123456789").has_value());
  EXPECT_EQ(FixedString<8>::from_str_or_empty("123456789"), FixedString<8>{});
  EXPECT_EQ(FixedString<8>::try_from_str("")->stored_length(), 0u);
}

TEST(FixedString, FromStrTruncatedCutsAtACharacterBoundary) {
  // "abcdefg" + "é" (2 bytes): byte 8 falls inside the é.
  EXPECT_EQ(FixedString<8>::from_str_truncated("abcdefg\xc3\xa9").as_str(), "abcdefg");
  EXPECT_EQ(FixedString<8>::from_str_truncated("abcdefgh").as_str(), "abcdefgh");
  EXPECT_EQ(FixedString<8>::from_str_truncated("abcdefghij").as_str(), "abcdefgh");
  // A 4-byte character straddling the cut is dropped whole.
  EXPECT_EQ(FixedString<8>::from_str_truncated("abcdef\xf0\x9f\x98\x80").stored_length(), 6u);
}

TEST(FixedString, ImageIsContentZerosThenLength) {
  Byte image[16];
  // A non-zero fill, so that a write_to which skipped the unused content bytes would be noticed.
  std::memset(image, 0xaa, sizeof image);
  FixedString<8>::from_str_truncated("hi").write_to(image);
  const Byte expected[16] = {'h', 'i', 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(image, expected, 16), 0);
}

// Slot lists over a real list-bearing type: 16-byte slots of 11-byte entries.
using state::app::call::processors::AudioProcessorsState;
using state::app::call::processors::ProcessorSlot;

// The third argument comes back as u16(8) and numbers the entries, which lets a test see which
// were stored and in what order.
std::vector<ProcessorSlot> processors(std::size_t n) {
  std::vector<ProcessorSlot> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(ProcessorSlot::new_(static_cast<std::uint8_t>(i % 4), 1, static_cast<std::uint16_t>(i), 1));
  }
  return out;
}

TEST(SlotList, WritesAtMost32EntriesAndReadsThemBack) {
  // Extra entries are dropped, not refused: 33 store 32. The record keeps its 520 bytes whatever n
  // is, 8 for the head and 32 slots of 16.
  for (std::size_t n : {0u, 1u, 32u, 33u}) {
    auto s = AudioProcessorsState::default_();
    s.set_entries(processors(n));
    const std::size_t stored = n < 32 ? n : 32;
    EXPECT_EQ(s.entry_count(), stored) << n;
    EXPECT_EQ(s.size(), 520u) << n;
    auto back = s.entries();
    ASSERT_EQ(back.size(), stored) << n;
    for (std::size_t i = 0; i < stored; ++i) EXPECT_EQ(back[i].u16(8), i);
    // Unused slots stay zero.
    for (std::size_t at = 8 + 16 * stored; at < 520; ++at) ASSERT_EQ(s.u8(at), 0) << n << " " << at;
  }
}

TEST(SlotList, ReadingStopsAtTheFirstInvalidSlot) {
  auto s = AudioProcessorsState::default_();
  s.set_entries(processors(5));
  // Zero the third slot: two entries remain readable.
  s.set_raw(8 + 2 * 16, std::vector<Byte>(16, 0));
  // entry_count gives the stored number, still 5, so it can be larger than the list that entries
  // returns.
  EXPECT_EQ(s.entry_count(), 5);
  EXPECT_EQ(s.entries().size(), 2u);
  // A count above 32 reads at most 32.
  s.set_entries(processors(32));
  s.set<std::uint16_t>(6, 40);
  EXPECT_EQ(s.entries().size(), 32u);
  // An entry whose mode is out of range ends the list.
  s.set<std::uint8_t>(8 + 16 * 3 + 10, 3);
  // Slot 3 starts at 8 + 16 * 3 = 56, which puts its mode at byte 66. Slots 0 to 2 lie before it
  // and stay readable.
  EXPECT_EQ(s.entries().size(), 3u);
}

TEST(SlotList, ShortRecordStopsAtTheSlotPastItsEnd) {
  auto full = AudioProcessorsState::default_();
  full.set_entries(processors(4));
  // Keep the head and two whole slots only.
  auto cut = AudioProcessorsState::wrap(RecordView(SharedBytes::copy_of(full.bytes().first(8 + 2 * 16 + 5))));
  // The 45 bytes are the head, two slots and 5 bytes of the third. The count in the head still
  // says 4, so the end of the buffer has to stop the reading.
  EXPECT_EQ(cut.entries().size(), 2u);
}

TEST(SlotList, WritingLeavesSharedHoldersUnchangedAndCutsLongEntries) {
  auto s = AudioProcessorsState::default_();
  RecordView before = s.view();
  s.set_entries(processors(3));
  EXPECT_EQ(before.u16(6), 0);
  EXPECT_EQ(s.entry_count(), 3);
  // An entry longer than its slot is cut to the slot size.
  auto long_entry = ProcessorSlot::wrap(with_tail(processors(1)[0].view(), 11, std::vector<Byte>(20, 0xee)));
  s.set_entries(std::vector<ProcessorSlot>{long_entry});
  // The entry is 11 + 20 = 31 bytes and the slot, bytes 8 to 23, takes 16 of them. Byte 24 must be
  // 0: neither the excess nor the earlier list of three may show there.
  EXPECT_EQ(s.u8(8 + 15), 0xee);
  EXPECT_EQ(s.u8(8 + 16), 0);
}

TEST(RecordTail, AppendsReplacesAndNeverTouchesOtherHolders) {
  RecordView head = freeze_image(probe(12));
  RecordView other = head;
  const auto t1 = bytes_of({1, 2, 3});
  // head and other share the 12-byte buffer, so the tail cannot be appended in place without
  // changing what other sees.
  RecordView with1 = with_tail(head, 12, t1);
  EXPECT_EQ(other.size(), 12u);
  EXPECT_EQ(with1.size(), 15u);
  auto tail1 = tail(with1, 12);
  EXPECT_EQ(std::vector<Byte>(tail1.begin(), tail1.end()), t1);
  // A second tail replaces the first.
  RecordView with2 = with_tail(with1, 12, bytes_of({9}));
  EXPECT_EQ(with2.size(), 13u);
  EXPECT_EQ(tail(with2, 12)[0], 9);
  // An empty tail gives just the head.
  EXPECT_TRUE(tail(with_tail(with2, 12, {}), 12).empty());
}

TEST(RecordTail, ReusesTheBufferOfAUniqueHead) {
  RecordView head = freeze_image(probe(12), 64);
  const Byte* p = head.data();
  // The head is moved in because a copy would leave two holders and force a new buffer. The result
  // of 16 bytes stays within the 64 given to freeze_image.
  RecordView grown = with_tail(std::move(head), 12, bytes_of({1, 2, 3, 4}));
  EXPECT_EQ(grown.data(), p);
}

TEST(Clock, NowMicrosIsAfter2024) {
  // The bound is the start of 2024, 1,704,067,200 seconds after 1970, in microseconds. A clock in
  // milliseconds would fall far below it.
  EXPECT_GT(now_micros(), 1'704'067'200'000'000LL);
}

// The capability line tells what the set says of HEVC decoding (bit 1), not
// what this build happens to send.
TEST(Capabilities, TheLogLineReadsTheHevcBitOfTheSetSent) {
  // The capture has to exist before the calls whose lines it collects. Bit 1 has the value 2, so
  // the set 1 lacks it and the set 3 has it.
  base::testing::LogCapture logs({"protocol"}, base::log::Level::info);
  layout::detail::log_capabilities(1);
  layout::detail::log_capabilities(3);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"info advertising capabilities 1 (hevc_decode_supported=false)",
                                                    "info advertising capabilities 3 (hevc_decode_supported=true)"}));
}

}  // namespace
}  // namespace fenk_protocol::entity::primitives::view
