/*
 * Tests the npz reader on archives built in memory: lookup by name and shape, exact error texts
 * and kinds, and input that is cut, corrupted or makes false claims. Small helpers build a
 * one-entry archive or reduce a parse to its message. The global operator new is replaced for the
 * whole test program so that one test can measure the largest single request made during a parse.
 * An archive borrows its bytes, so tests that use one after parsing hold the bytes in a variable.
 */
#include "vorla_framework/media/processing/npz.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "test_support.hpp"

namespace {

// The largest single allocation made on this thread while a
// `LargestAllocation` is alive (the replaced global operator new below).
thread_local std::size_t* largest_allocation = nullptr;

// The constructor points the thread's hook at this object's own field, so the object must stay at
// one address and cannot be copied. Keep only one alive per thread: the destructor clears the hook
// instead of restoring an earlier one.
struct LargestAllocation {
  std::size_t bytes = 0;
  LargestAllocation() { largest_allocation = &bytes; }
  ~LargestAllocation() { largest_allocation = nullptr; }
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;
};

}  // namespace

// GCC pairs ::operator new with ::operator delete by name, so once these are
// inlined it takes the malloc/free underneath for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // Runs for each plain new in the program, so it only compares and stores; allocating here would
  // recurse. Allocations on other threads see their own null hook and are not counted.
  if (largest_allocation != nullptr && n > *largest_allocation) *largest_allocation = n;
  // malloc(0) may return null, which would be taken for running out of memory, while operator new
  // must return a real pointer for size 0.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Both forms must be replaced along with operator new, since its memory comes from malloc and has
// to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using vorla_framework::media::processing::npz::NpzArchive;
using Kind = vorla_framework::media::processing::npz::NpzError::Kind;
using namespace test_support;

std::vector<std::uint8_t> one(const std::string& name, const std::vector<std::uint8_t>& npy, std::uint16_t method = 0) {
  return make_zip({ZipEntry{name, npy, method}});
}

// Success gives a marker text, so a test that expects an error fails with a readable difference.
// The message is copied out before the result is destroyed.
std::string parse_error(const std::vector<std::uint8_t>& bytes) {
  auto r = NpzArchive::parse(bytes);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(NpzArchive, ReadsArraysByNameAndShape) {
  // The empty shape is a scalar: the product over no dimensions is 1, so it holds one value.
  const auto bytes = make_npz({{"a", {2, 3}, {1, 2, 3, 4, 5, 6}}, {"dir/b", {}, {7}}});
  auto archive = NpzArchive::parse(bytes);
  ASSERT_TRUE(archive) << archive.error().message;
  auto a = archive->tensor("a", {2, 3});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  auto b = archive->tensor("dir/b", {});
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, std::vector<float>{7});
  // Six values would fit, but the shape must match exactly, not just the element count.
  auto wrong = archive->tensor("a", {6});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "npz entry 'a': shape [2, 3], expected [6]");
  EXPECT_EQ(wrong.error().kind, Kind::wrong_shape);
  // A failed lookup leaves the archive usable.
  EXPECT_TRUE(archive->tensor("a", {2, 3}));
  auto missing = archive->get("c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "npz: no entry 'c' (archive has: [\"a\", \"dir/b\"])");
  EXPECT_EQ(missing.error().kind, Kind::missing_entry);
}

TEST(NpzArchive, NameSuffixRulesAndDuplicates) {
  const auto npy1 = make_npy({1}, {1});
  const auto npy2 = make_npy({1}, {2});
  // The archive borrows the bytes: keep them alive.
  const auto zip =
      make_zip({{"x.npy", npy1}, {"x.npy", npy2}, {"Y.NPY", npy1}, {".npy", npy1}, {"q\"\\.npy", npy1}});
  auto archive = NpzArchive::parse(zip);
  ASSERT_TRUE(archive) << archive.error().message;
  // Only a lower-case ".npy" ending is removed, so "Y.NPY" keeps its name and ".npy" becomes the
  // empty name. Both "x" entries stay in the list shown on a miss, where quotes and backslashes
  // are escaped.
  EXPECT_EQ((*archive->tensor("x", {1}))[0], 1.0f);  // the first of two
  EXPECT_TRUE(archive->get("Y.NPY"));
  EXPECT_TRUE(archive->get(""));
  auto missing = archive->get("z");
  EXPECT_EQ(missing.error().message,
            "npz: no entry 'z' (archive has: [\"x\", \"x\", \"Y.NPY\", \"\", \"q\\\"\\\\\"])");
}

TEST(NpzArchive, EmptyArchiveAndComments) {
  const auto empty_zip = make_zip({});
  auto empty = NpzArchive::parse(empty_zip);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get("a").error().message, "npz: no entry 'a' (archive has: [])");
  auto commented = make_zip({{"a.npy", make_npy({1}, {1})}}, "0123456789");
  EXPECT_TRUE(NpzArchive::parse(commented));
  // The end record still states a comment of 10 bytes while 13 now follow it, so it no longer
  // reaches the end of the input and is not accepted.
  commented.insert(commented.end(), {1, 2, 3});
  EXPECT_EQ(parse_error(commented), "npz: no end-of-central-directory record (not a zip archive)");
}

TEST(NpzArchive, RejectsMalformedInputWithExactTexts) {
  // Each option set changes one thing in the npy header and leaves the rest valid, so a case fails
  // for that reason alone.
  NpyOptions f8;
  f8.descr = "<f8";
  NpyOptions fortran;
  fortran.fortran = "True";
  NpyOptions spaced;
  spaced.shape_text = "( 2 , 3 , )";
  NpyOptions bad_shape;
  bad_shape.shape_text = "(2, x)";
  NpyOptions v4;
  v4.version = 4;
  auto bad_magic = make_npy({1}, {1});
  bad_magic[1] = 'X';
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Kind kind;
    std::string error;
  };
  // The sizes are chosen to isolate one fault. An end record needs 22 bytes, so 21 is just too
  // short. The '<f8' case carries two floats, the 8 bytes one such value needs, leaving only the
  // dtype to object to. Five floats are 20 bytes against 2 * 3 * 4 = 24. In the last case 6 magic
  // and 2 version bytes leave one byte for a two-byte length, so the read fails at offset 8,
  // counted within the entry.
  const std::vector<Case> cases = {
      {"short", std::vector<std::uint8_t>(21, 0), Kind::not_an_archive, "npz: 21 bytes is not a zip archive"},
      {"empty", {}, Kind::not_an_archive, "npz: 0 bytes is not a zip archive"},
      {"compressed", one("a.npy", make_npy({1}, {1}), 8), Kind::unsupported,
       "npz entry 'a': compression method 8 (only STORED is supported \u2014 re-save the archive with np.savez, "
       "not np.savez_compressed)"},
      {"encrypted", make_zip({ZipEntry{"a.npy", make_npy({1}, {1}), 0, 1}}), Kind::unsupported,
       "npz entry 'a': encrypted entries are not supported"},
      {"f8", one("a.npy", make_npy({1}, {1, 1}, f8)), Kind::unsupported,
       "npz entry 'a': dtype '<f8', only little-endian f32 ('<f4') is supported"},
      {"fortran", one("a.npy", make_npy({1}, {1}, fortran)), Kind::unsupported,
       "npz entry 'a': fortran-order arrays are not supported (save C-contiguous)"},
      {"short payload", one("a.npy", make_npy({2, 3}, std::vector<float>(5), spaced)), Kind::malformed,
       "npz entry 'a': payload is 20 bytes, shape [2, 3] needs 24"},
      {"bad shape", one("a.npy", make_npy({2}, {1, 2}, bad_shape)), Kind::malformed,
       "npz entry 'a': npy header has no parsable 'shape'"},
      {"version", one("a.npy", make_npy({1}, {1}, v4)), Kind::unsupported, "npz entry 'a': unsupported npy version 4"},
      {"magic", one("a.npy", bad_magic), Kind::malformed, "npz entry 'a': bad npy magic"},
      {"tiny npy", one("a.npy", {0x93, 'N', 'U'}), Kind::malformed, "npz entry 'a': truncated npy magic"},
      {"no length", one("a.npy", {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, 5}), Kind::malformed, "npz: truncated at byte 8"},
  };
  for (const auto& c : cases) {
    auto r = NpzArchive::parse(c.bytes);
    // Stops the test here, because the next lines read an error that a successful parse does not
    // have.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
  }

  // Accepted variants: spaced shape with trailing comma, v2 and v3 headers, scalars.
  EXPECT_TRUE(NpzArchive::parse(one("a.npy", make_npy({2, 3}, std::vector<float>(6), spaced))));
  // Versions 2 and 3 store the header length in four bytes instead of two, so the header text
  // starts later.
  for (int version : {2, 3}) {
    NpyOptions o;
    o.version = version;
    EXPECT_TRUE(NpzArchive::parse(one("a.npy", make_npy({3}, {1, 2, 3}, o)))) << version;
  }
}

TEST(NpzArchive, TruncationAnywhereIsAnErrorNeverAnOverread) {
  const auto bytes = make_npz({{"a", {4}, {1, 2, 3, 4}}, {"b", {2}, {5, 6}}});
  ASSERT_TRUE(NpzArchive::parse(bytes));
  // Cut the central directory, the local headers and payloads at every length;
  // also corrupt each byte. None may crash (run under ASan in CI) and every
  // failure must be a text.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    // A fresh vector of exactly this length puts the cut at the end of its heap block, where ASan
    // can see a read past it.
    std::vector<std::uint8_t> b(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    auto r = NpzArchive::parse(b);
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = bytes;
    // Flipping all eight bits guarantees that the byte changes.
    b[i] ^= 0xFF;
    auto r = NpzArchive::parse(b);
    if (r) {
      // A corrupted archive may still parse, but then each payload must hold exactly four bytes
      // per element of its shape, or later reads would run past it.
      for (const auto& e : r->entries()) EXPECT_EQ(e.payload.size(), 4 * test_support::product(e.shape));
    }
  }
  // A central directory pointing past the end names the field's offset.
  auto b = bytes;
  // Without a comment the end record is the last 22 bytes, and the central directory's offset is
  // the little-endian field 16 bytes into it. Its upper bytes stay zero in so small an archive, so
  // F0 FF reads as 65520.
  const std::size_t eocd = b.size() - 22;
  b[eocd + 16] = 0xF0;
  b[eocd + 17] = 0xFF;
  EXPECT_EQ(parse_error(b), "npz: truncated at byte 65520");
}

TEST(NpzArchive, EntryCountsAllocateByWhatTheInputHolds) {
  // An end record alone claiming 65,534 entries: 22 bytes hold none.
  std::vector<std::uint8_t> bare(22, 0);
  // After the signature and two disk numbers come two 16-bit entry counts, both FE FF, or 65,534.
  // That is the highest plain count, as FFFF is the zip64 marker. The ten bytes left at zero give
  // an empty directory at offset 0 and no comment.
  const std::uint8_t record[] = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0xFE, 0xFF, 0xFE, 0xFF};
  std::copy(std::begin(record), std::end(record), bare.begin());
  // A real one-entry archive whose end record claims as many.
  auto claimed = make_npz({{"a", {2}, {1, 2}}});
  // The same two counts, at 8 and 10 bytes into the end record, are overwritten low byte first;
  // the real entry and directory stay as they were.
  claimed[claimed.size() - 22 + 8] = claimed[claimed.size() - 22 + 10] = 0xFE;
  claimed[claimed.size() - 22 + 9] = claimed[claimed.size() - 22 + 11] = 0xFF;
  for (const auto* bytes : {&bare, &claimed}) {
    // Must exist before the parse and still be alive when its value is read.
    LargestAllocation largest;
    EXPECT_FALSE(NpzArchive::parse(*bytes));
    // Reserving room for 65,534 entries would take at least that many bytes even at one byte each,
    // so trusting the claimed count cannot stay under this limit.
    EXPECT_LT(largest.bytes, 4096u) << bytes->size() << "-byte archive";
  }
}

}  // namespace
