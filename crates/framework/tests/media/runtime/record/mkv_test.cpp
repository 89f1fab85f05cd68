/*
 * Compares the Matroska writer's output with expected bytes, from single elements up to whole
 * clusters. The writer gathers header and blocks in a pending buffer; write_out closes the open
 * cluster, sends the buffer to a file descriptor and adds to the caller's byte count. Tests
 * without a file inspect the pending bytes directly, and the others read a temporary file back or
 * make the write fail.
 */
#include "vorla_framework/media/runtime/record/mkv.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vorla_framework::media::runtime::record::mkv {
namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Start of the file: EBML header, unknown-size Segment, Info (Duration 0.0).
const Bytes HEADER_START = concat({
    {0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2, 0x81, 0x04,
     0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88},
    text("matroska"),
    {0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02},
    {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x15, 0x49, 0xA9, 0x66, 0xA2, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x4D, 0x80, 0x85},
    text("vorla"),
    {0x57, 0x41, 0x85},
    text("vorla"),
    {0x44, 0x89, 0x88, 0, 0, 0, 0, 0, 0, 0, 0},
});

const Bytes CALL_AUDIO_ENTRY = concat({
    {0xAE, 0xC7, 0xD7, 0x81, 0x02, 0x73, 0xC5, 0x81, 0x02, 0x83, 0x81, 0x02, 0x88, 0x81, 0x01, 0x53, 0x6E, 0x8A},
    text("Call audio"),
    {0x86, 0x86, 0x41, 0x5F, 0x4F, 0x50, 0x55, 0x53, 0x63, 0xA2, 0x93, 0x4F, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61,
     0x64, 0x01, 0x01, 0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE1, 0x8D, 0xB5, 0x88, 0x40, 0xE7,
     0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9F, 0x81, 0x01},
});

// from + n has to lie within the bytes, as nothing checks it; the callers compare sizes first or
// rely on the header being long enough.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

TEST(EbmlElement, IdWidthAndShortestSize) {
  struct Case {
    std::uint32_t id;
    std::size_t payload;
    Bytes prefix;
  };
  // An EBML size byte carries seven bits of value, and a value of all ones is reserved for an
  // unknown size. So 126 fits one byte but 127 needs two, and 16382 fits two but 16383 needs
  // three.
  const Case cases[] = {
      {0xA3, 0, {0xA3, 0x80}},
      {0xA3, 5, {0xA3, 0x85}},
      {0xE7, 126, {0xE7, 0xFE}},
      {0xE7, 127, {0xE7, 0x40, 0x7F}},
      {0x4489, 200, {0x44, 0x89, 0x40, 0xC8}},
      {0x2AD7B1, 16382, {0x2A, 0xD7, 0xB1, 0x7F, 0xFE}},
      {0x1F43B675, 16383, {0x1F, 0x43, 0xB6, 0x75, 0x20, 0x3F, 0xFF}},
  };
  for (const auto& c : cases) {
    Bytes buf;
    write_ebml_element(buf, c.id, Bytes(c.payload, 0x5A));
    ASSERT_EQ(buf.size(), c.prefix.size() + c.payload) << std::hex << c.id << " " << c.payload;
    EXPECT_EQ(slice(buf, 0, c.prefix.size()), c.prefix) << std::hex << c.id << " " << c.payload;
  }
  Bytes big;
  // This is 2^49 - 1, all ones in the 49 bits of a seven-byte size, so the size has to take eight
  // bytes.
  append_element_size(big, 0x1FFFFFFFFFFFFull);
  EXPECT_EQ(big, (Bytes{0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(MkvWriter, AudioOnlyHeaderBytes) {
  MkvWriter w;
  // The result is the index among the audio tracks, not the track number written in the file,
  // which is 2 here.
  EXPECT_EQ(w.add_audio_track("Call audio", 1, 48000, std::nullopt, true), 0u);
  w.write_header();
  const Bytes& p = w.pending();
  // The 5 bytes between header and entry are the Tracks element's four-byte id and its one-byte
  // size.
  ASSERT_EQ(p.size(), HEADER_START.size() + 5 + CALL_AUDIO_ENTRY.size());
  EXPECT_EQ(slice(p, 0, HEADER_START.size()), HEADER_START);
  // The eight-byte duration value ends the fixed header, so the offset points at the value itself,
  // past its id and size.
  EXPECT_EQ(w.duration_offset(), HEADER_START.size() - 8);
  // Tracks holds only the audio entry, which stays track 2 without video.
  EXPECT_EQ(slice(p, HEADER_START.size(), 5), (Bytes{0x16, 0x54, 0xAE, 0x6B, 0xC9}));
  EXPECT_EQ(slice(p, HEADER_START.size() + 5, CALL_AUDIO_ENTRY.size()), CALL_AUDIO_ENTRY);
}

TEST(MkvWriter, VideoEntryComesFirstAndZeroWidthIsOneByte) {
  MkvWriter w;
  // Added before the video is set, yet written after it: the order of entries does not follow the
  // order of calls. The codec data given here goes in unchanged, while the audio-only test passes
  // none and gets a built header.
  w.add_audio_track("a", 2, 16000, Bytes{9, 9}, false);
  w.set_video(0, 1080, Bytes{1, 2, 3});
  w.write_header();
  const Bytes& p = w.pending();
  const Bytes video_entry = concat({
      {0xAE, 0xAA, 0xD7, 0x81, 0x01, 0x73, 0xC5, 0x81, 0x01, 0x83, 0x81, 0x01, 0x86, 0x8F},
      text("V_MPEG4/ISO/AVC"),
      {0x63, 0xA2, 0x83, 1, 2, 3, 0xE0, 0x87, 0xB0, 0x81, 0x00, 0xBA, 0x82, 0x04, 0x38},
  });
  const std::size_t tracks_at = HEADER_START.size();
  EXPECT_EQ(slice(p, tracks_at + 5, video_entry.size()), video_entry);
  const Bytes audio_entry = concat({
      {0xAE, 0xAD, 0xD7, 0x81, 0x02, 0x73, 0xC5, 0x81, 0x02, 0x83, 0x81, 0x02, 0x88, 0x81, 0x00, 0x53, 0x6E, 0x81,
       'a', 0x86, 0x86},
      text("A_OPUS"),
      {0x63, 0xA2, 0x82, 9, 9, 0xE1, 0x8D, 0xB5, 0x88, 0x40, 0xCF, 0x40, 0, 0, 0, 0, 0, 0x9F, 0x81, 0x02},
  });
  EXPECT_EQ(slice(p, tracks_at + 5 + video_entry.size(), audio_entry.size()), audio_entry);
  // With both entries compared, the total size shows that nothing else follows them.
  EXPECT_EQ(p.size(), tracks_at + 5 + video_entry.size() + audio_entry.size());
}

TEST(MkvWriter, LongTrackNameTakesTwoSizeBytes) {
  MkvWriter w;
  w.add_audio_track(std::string(127, 'n'), 1, 48000, std::nullopt, true);
  w.write_header();
  const Bytes& p = w.pending();
  const Bytes name_head{0x53, 0x6E, 0x40, 0x7F, 'n'};
  // Searched for instead of read at a fixed offset, as the long name also lengthens the sizes of
  // the elements around it.
  EXPECT_NE(std::search(p.begin(), p.end(), name_head.begin(), name_head.end()), p.end());
}

// Cluster boundaries: [timestamp, force] -> whether a new cluster starts.
TEST(MkvWriter, ClusterRule) {
  struct Step {
    std::uint64_t ts;
    bool force;
    bool new_cluster;
  };
  const Step steps[] = {
      {100, false, true},    // none open
      {1099, false, false},  // 999 ms later
      {50, false, false},    // earlier than the cluster: difference 0
      {1100, false, true},   // 1000 ms later
      {1101, true, true},    // forced key frame 1 ms later
      {1102, false, false},
  };
  // One writer takes all the steps, so each row depends on the cluster the rows before it left
  // open.
  MkvWriter w;
  const Bytes cluster_id{0x1F, 0x43, 0xB6, 0x75};
  for (const auto& s : steps) {
    const std::size_t before = w.pending().size();
    w.write_block(2, s.ts, true, Bytes{0xAB}, s.force);
    const Bytes& p = w.pending();
    // Looks only at what this call added. A new cluster begins with its id, while a block in the
    // open cluster begins with the block's own id.
    const bool opened = std::equal(cluster_id.begin(), cluster_id.end(), p.begin() + static_cast<long>(before));
    EXPECT_EQ(opened, s.new_cluster) << s.ts;
  }
  EXPECT_EQ(w.largest_block_timestamp(), 1102u);
}

TEST(MkvWriter, ClusterBytesAndSizePatch) {
  MkvWriter w;
  w.write_block(2, 300, true, Bytes{0xAA, 0xBB}, false);
  w.write_block(1, 340, false, Bytes{0xCC}, false);
  w.write_block(1, 200, false, Bytes{}, false);  // below the cluster timestamp: relative 0
  // The size is known only now and is filled in at the place kept for it: 4 bytes of timestamp and
  // blocks of 8, 7 and 6 make 25.
  w.close_cluster();
  const Bytes expected{0x1F, 0x43, 0xB6, 0x75, 0x01, 0, 0, 0, 0, 0, 0, 0x19,  // cluster, size 25
                       0xE7, 0x82, 0x01, 0x2C,                                 // timestamp 300
                       0xA3, 0x86, 0x82, 0x00, 0x00, 0x80, 0xAA, 0xBB,         // track 2, +0, key
                       0xA3, 0x85, 0x81, 0x00, 0x28, 0x00, 0xCC,               // track 1, +40, delta
                       0xA3, 0x84, 0x81, 0x00, 0x00, 0x00};                    // track 1, +0
  EXPECT_EQ(w.pending(), expected);
}

class TempFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the final name into this array, so it has to be writable and is copied to
    // path_ only after the call.
    char name[] = "/tmp/mkv_writer_XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    std::remove(path_.c_str());
  }
  // Opens the file again by its path, so reading starts at the beginning wherever fd_ stands.
  Bytes read_back() const {
    Bytes out;
    FILE* f = std::fopen(path_.c_str(), "rb");
    // An int, because a byte 0xFF held in a char could be taken for EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return out;
  }
  int fd_ = -1;
  std::string path_;
};

TEST_F(TempFile, WriteOutClosesClusterAndNextBlockOpensANewOne) {
  MkvWriter w;
  std::uint64_t written = 0;
  w.write_block(2, 0, true, Bytes{1}, false);
  ASSERT_TRUE(w.write_out(fd_, written).ok());
  EXPECT_TRUE(w.pending().empty());
  // Only 20 ms after the first block, so this one would join the same cluster had write_out not
  // closed it.
  w.write_block(2, 20, true, Bytes{2}, false);
  ASSERT_TRUE(w.write_out(fd_, written).ok());
  const Bytes file = read_back();
  // The count adds up over both calls.
  EXPECT_EQ(written, file.size());
  const Bytes one_cluster{0x1F, 0x43, 0xB6, 0x75, 0x01, 0, 0, 0, 0, 0, 0, 0x0A,
                          0xE7, 0x81, 0x00, 0xA3, 0x85, 0x82, 0x00, 0x00, 0x80, 0x01};
  ASSERT_EQ(file.size(), 2 * one_cluster.size());
  EXPECT_EQ(slice(file, 0, one_cluster.size()), one_cluster);
  // Four bytes of id, eight of size and two that introduce the timestamp come before its value, at
  // offset 14 in the cluster.
  EXPECT_EQ(file[one_cluster.size() + 14], 0x14);  // second cluster's timestamp 20
}

TEST(MkvWriterFailure, WriteOutErrorNamesTheSystemErrorAndEmptiesPending) {
  MkvWriter w;
  w.write_block(2, 0, true, Bytes{1}, false);
  std::uint64_t written = 0;
  // No file has descriptor -1, so the write fails at once with EBADF.
  const auto r = w.write_out(-1, written);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot write recording: Bad file descriptor");
  // The bytes are dropped even though the write failed, so a later write_out does not send them
  // again.
  EXPECT_TRUE(w.pending().empty());
  EXPECT_EQ(written, 0u);
}

TEST(MkvWriterFailure, FullDiskIsReported) {
  // On Linux this device opens normally but fails each write with ENOSPC, as a full disk would.
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  MkvWriter w;
  w.add_audio_track("Call audio", 1, 48000, std::nullopt, true);
  w.write_header();
  std::uint64_t written = 0;
  const auto r = w.write_out(fd, written);
  ::close(fd);
  // Checked after the descriptor is closed, because a failing ASSERT leaves the test here.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot write recording: No space left on device");
}

}  // namespace
}  // namespace vorla_framework::media::runtime::record::mkv
