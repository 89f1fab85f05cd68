/*
 * Checks how an H.264 and Opus take becomes a Matroska file on disk, from the file name to the
 * finished recording. The early tests call the naming, Annex B and decoder configuration functions
 * directly and compare exact strings or bytes. The fixture tests drive a RecordingOutput through
 * one path: packets wait in an interleave buffer, a flush writes them in time order, and finish
 * completes the header and renames the partial file. An output with video writes no header until
 * it has a key frame and both parameter sets, so audio waits in the buffer until then. Packet
 * times and durations are in milliseconds throughout.
 */
#include "vorla_framework/media/runtime/record/native/output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "../record_test_support.hpp"
#include "vorla_framework/media/runtime/codec/audio/codec.hpp"
#include "vorla_framework/media/runtime/codec/video/h264/x264/encoder.hpp"

namespace vorla_framework::media::runtime::record::native::output {
namespace {

using codec::video::EncodedVideoFrame;
using record_test::TempDir;

TEST(RecordingNames, StemKeepsOnlyLettersDigitsAndHyphen) {
  struct Case {
    std::string name;
    std::string stem;
  };
  // Replacement works per character, not per byte: the two-byte letter and the four-byte emoji
  // each become one underscore. Invalid bytes count one by one, and the result is cut at 120
  // characters.
  const Case cases[] = {
      {"Call #1 \xC3\xBC", "Call__1__"},
      {"call-ABC", "call-ABC"},
      {"", ""},
      {"../../etc/passwd", "______etc_passwd"},
      {std::string(200, 'x'), std::string(120, 'x')},
      {std::string(130, '\xE2') , std::string(120, '_')},  // stray bytes: one underscore each
      {"\xF0\x9F\x98\x80z", "_z"},
  };
  for (const auto& c : cases) EXPECT_EQ(recording_stem(c.name), c.stem) << c.name;
}

TEST(RecordingNames, FinalAndPartialPaths) {
  // The cast comes before the multiplication so that the product is computed in UnixNanos. At
  // about 1.7e21 it no longer fits in 64 bits, and the expected file name below needs every digit
  // of it.
  const UnixNanos t = static_cast<UnixNanos>(1'734'000'000'123'456'789ull) * 1000;
  const auto final_path = final_recording_path("/home/u/Downloads", "call-ABC", t);
  EXPECT_EQ(final_path, "/home/u/Downloads/call-ABC-1734000000123456789000.mkv");
  EXPECT_EQ(partial_recording_path(final_path), "/home/u/Downloads/call-ABC-1734000000123456789000.mkv.partial");
}

class EnvGuard {
 public:
  // Copies the value, because a later setenv may invalidate the pointer that getenv returned. The
  // name is kept as a bare pointer, so it must outlive the guard, as a string literal does.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // Tells an unset variable from an empty one: a variable that did not exist is removed again, not
  // set to "".
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RecordingNames, DownloadsFolderFollowsUserDirs) {
  // The guards come before any change to the environment, so HOME and XDG_CONFIG_HOME are restored
  // even when an assertion fails midway.
  EnvGuard home("HOME"), config("XDG_CONFIG_HOME");
  TempDir dir;
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
  // No user-dirs file: ~/Downloads, created.
  EXPECT_EQ(downloads_folder(), dir.path() / "Downloads");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Downloads"));
  std::filesystem::create_directories(dir.path() / "cfg");
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the next lookup. The folder is named differently from the default to show that the entry was
  // read and its $HOME expanded.
  std::ofstream(dir.path() / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                          "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
  EXPECT_EQ(downloads_folder(), dir.path() / "Telechargements");
  ::unsetenv("HOME");
  // The user-dirs file still exists here, but its entry depends on $HOME, and so does the default
  // folder.
  EXPECT_EQ(downloads_folder(), std::nullopt);
}

// Annex B helpers: an SPS-like unit needs at least 4 bytes.
const Bytes SPS{0x67, 0x4D, 0x40, 0x1F, 0xAA};
const Bytes PPS{0x68, 0xEE, 0x3C};
// Joins units into one access unit, each behind 00 00 00 01 or, with four_byte false, behind 00 00
// 01.
Bytes annexb(std::initializer_list<Bytes> units, bool four_byte = true) {
  Bytes out{0xFF};  // leading garbage is ignored
  for (const auto& u : units) {
    if (four_byte) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}
// The time base of 1/1000 makes pts a count of milliseconds, the same unit that push_packet takes.
EncodedVideoFrame packet(Bytes data, std::int64_t pts, bool key) {
  EncodedVideoFrame f;
  f.data = std::make_shared<const Bytes>(std::move(data));
  f.pts = pts;
  f.time_base_num = 1;
  f.time_base_den = 1000;
  f.is_keyframe = key;
  return f;
}

TEST(AnnexB, ThreeAndFourByteStartCodesGiveTheSameUnits) {
  const Bytes slice{0x65, 0x88, 0x00, 0x00, 0x02};  // 00 00 02 inside is not a start code
  const auto a = annexb({SPS, PPS, slice}, true);
  const auto b = annexb({SPS, PPS, slice}, false);
  for (const auto& au : {a, b}) {
    const auto units = annexb_units(au);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), slice);
  }
  EXPECT_TRUE(annexb_units(Bytes{0, 0, 1, 0, 0, 1}).empty());  // empty units skipped
}

TEST(AnnexB, DecoderConfigurationRecord) {
  const auto rec = avc_configuration(SPS, PPS);
  ASSERT_TRUE(rec);
  // Bytes 4D 40 1F repeat the profile, compatibility and level bytes that follow the SPS header
  // byte. FF holds six reserved bits and the value 3, meaning four-byte sample lengths; E1 holds
  // three reserved bits and a count of one SPS. 00 05 and 00 03 are the sizes of the two sets.
  const Bytes expected{0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00, 0x05, 0x67, 0x4D, 0x40, 0x1F, 0xAA,
                       0x01, 0x00, 0x03, 0x68, 0xEE, 0x3C};
  EXPECT_EQ(*rec, expected);
  const RecordingOutputError invalid{RecordingOutputErrorKind::InvalidVideoConfig, "Invalid H.264 configuration"};
  // Three bytes are too few: the record needs the header byte and three more from the SPS.
  EXPECT_EQ(avc_configuration(Bytes{0x67, 1, 2}, PPS).error(), invalid);
  // Set sizes are stored in 16 bits, so 65535 is the largest that fits and 65536 must be refused.
  EXPECT_EQ(avc_configuration(SPS, Bytes(65536, 0x68)).error(), invalid);
}

class OutputTest : public ::testing::Test {
 protected:
  // Reports a failed creation with EXPECT, since the ASSERT macros can only be used in functions
  // that return void.
  std::unique_ptr<RecordingOutput> make(bool video) {
    auto r = RecordingOutput::create(partial(), video);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return std::move(*r);
  }
  std::filesystem::path partial() const { return dir_.path() / "take.mkv.partial"; }
  std::filesystem::path final_path() const { return dir_.path() / "take.mkv"; }
  TempDir dir_;
};

TEST_F(OutputTest, CreationIsExclusive) {
  auto first = make(false);
  EXPECT_GT(first->bytes_written(), 0u);  // audio-only header written at once
  auto second = RecordingOutput::create(partial(), false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            (RecordingOutputError{RecordingOutputErrorKind::Create, "Cannot create recording: File exists"}));
}

TEST_F(OutputTest, InterleaveOrderAndWindow) {
  auto out = make(false);
  ASSERT_TRUE(out->push_packet(40, PacketKind::Audio, Bytes{0x40}));
  ASSERT_TRUE(out->push_packet(20, PacketKind::Audio, Bytes{0xA0}));
  ASSERT_TRUE(out->push_packet(20, PacketKind::VideoDelta, Bytes{0xB0}));
  // Taken after the three pushes. The size check below therefore also proves that pushing only
  // buffers and that the flush does the writing.
  const auto header_size = out->bytes_written();
  ASSERT_TRUE(out->flush_interleaved(100));
  const auto file = record_test::read_file(partial());
  // One cluster at 20: audio 20 (track 2), video 20 (track 1), audio 40.
  const Bytes body{0x1F, 0x43, 0xB6, 0x75, 0x01, 0, 0, 0, 0, 0, 0, 0x18, 0xE7, 0x81, 0x14,
                   0xA3, 0x85, 0x82, 0x00, 0x00, 0x80, 0xA0,
                   0xA3, 0x85, 0x81, 0x00, 0x00, 0x00, 0xB0,
                   0xA3, 0x85, 0x82, 0x00, 0x14, 0x80, 0x40};
  // The cluster size 0x18 is 24: three bytes for the cluster time and seven for each of the three
  // blocks. Block times are relative to the cluster, so the packet at 40 is stored as 0x14, which
  // is 20. Flag 0x80 marks a key frame and is absent from the video delta.
  ASSERT_EQ(file.size(), header_size + body.size());
  EXPECT_EQ(Bytes(file.begin() + static_cast<long>(header_size), file.end()), body);

  // The limit is the time of the last packet written, 40, and not the flush time of 100.
  EXPECT_TRUE(out->push_packet(40, PacketKind::Audio, Bytes{1}));  // equal to the last written
  EXPECT_EQ(out->push_packet(39, PacketKind::Audio, Bytes{1}).error(),
            (RecordingOutputError{RecordingOutputErrorKind::LatePacket,
                                  "Recording encoder delivered a packet outside the interleave window"}));
}

TEST_F(OutputTest, InterleaveBufferIsBounded) {
  auto out = make(true);  // no header yet: flushes keep everything waiting
  // The last packet is at 511 * 20 = 10220, far below the flush time used next, so only the absent
  // header can hold the packets back.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(out->push_packet(i * 20, PacketKind::Audio, Bytes{1}));
  ASSERT_TRUE(out->flush_interleaved(1'000'000));
  EXPECT_EQ(out->waiting_packets(), 512u);
  EXPECT_EQ(out->push_packet(99999, PacketKind::Audio, Bytes{1}).error(),
            (RecordingOutputError{RecordingOutputErrorKind::InterleaveFull,
                                  "Recording encoder startup/interleave buffer filled"}));
}

TEST_F(OutputTest, VideoWaitsForAKeyFrameWithBothParameterSets) {
  auto out = make(true);
  // No encoder is needed, because the test supplies finished packets. The size is still required
  // for the track header, which is checked at the end.
  out->set_video_encoder(nullptr, 64, 48);
  const Bytes idr{0x65, 0x11};
  const Bytes delta{0x41, 0x22};
  ASSERT_TRUE(out->push_packet(0, PacketKind::Audio, Bytes{0xA0}));
  ASSERT_TRUE(out->write_video_packet(packet(annexb({delta}), 10, false)));
  // This key frame is dropped, but its SPS is remembered. The waiting count of one below is the
  // audio packet alone, so the delta frame was dropped too.
  ASSERT_TRUE(out->write_video_packet(packet(annexb({SPS, idr}), 20, true)));  // no PPS seen
  EXPECT_FALSE(out->header_written());
  EXPECT_EQ(out->waiting_packets(), 1u);
  ASSERT_TRUE(out->write_video_packet(packet(annexb({PPS, idr}), 3000, true)));  // SPS from before
  ASSERT_TRUE(out->header_written());
  // The early audio packet was kept and now waits together with the first usable key frame.
  EXPECT_EQ(out->waiting_packets(), 2u);
  ASSERT_TRUE(out->flush_interleaved(5000));
  // The sample is length-prefixed, parameter sets included.
  const auto file = record_test::read_file(partial());
  // The three-byte PPS and the two-byte slice each follow a four-byte big-endian length in place
  // of their start code.
  const Bytes sample{0, 0, 0, 3, 0x68, 0xEE, 0x3C, 0, 0, 0, 2, 0x65, 0x11};
  EXPECT_NE(std::search(file.begin(), file.end(), sample.begin(), sample.end()), file.end());
  // Video element E0 with six bytes of content: width B0 is 0x40, or 64, and height BA is 0x30, or
  // 48.
  const Bytes pixel_size{0xE0, 0x86, 0xB0, 0x81, 0x40, 0xBA, 0x81, 0x30};
  EXPECT_NE(std::search(file.begin(), file.end(), pixel_size.begin(), pixel_size.end()), file.end());
}

TEST_F(OutputTest, BadParameterSetsFailTheTake) {
  auto out = make(true);
  // Leaves a remembered PPS behind, so the next packet completes the pair with a two-byte SPS.
  // Both sets are then present but unusable, which is an error and not a reason to go on waiting.
  ASSERT_TRUE(out->write_video_packet(packet(annexb({PPS}), 0, false)));
  EXPECT_EQ(out->write_video_packet(packet(annexb({Bytes{0x67, 0x4D}, Bytes{0x65, 1}}), 0, true)).error(),
            (RecordingOutputError{RecordingOutputErrorKind::InvalidVideoConfig, "Invalid H.264 configuration"}));
}

// Reads eight bytes, most significant first, and reinterprets them as a double.
double duration_in_file(const std::filesystem::path& p, std::uint64_t offset) {
  const auto f = record_test::read_file(p);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | f.at(offset + i);
  return std::bit_cast<double>(bits);
}

TEST_F(OutputTest, FinishPatchesDurationAndReplacesAnExistingFinalFile) {
  std::ofstream(final_path()) << "old";
  auto out = make(false);
  // The block at 12300 lies before the stop at 12500, so the stop time decides the duration. The
  // next test has the opposite case: a block at 900 outlasts a stop at 850.5.
  ASSERT_TRUE(out->push_packet(12'300, PacketKind::Audio, Bytes{1}));
  const auto offset = out->writer().duration_offset();
  ASSERT_TRUE(out->finish(12'500.0, final_path()));
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_EQ(duration_in_file(final_path(), offset), 12'500.0);
}

TEST_F(OutputTest, DurationIsTheLastBlockWhenLaterThanTheStop) {
  auto out = make(false);
  ASSERT_TRUE(out->push_packet(900, PacketKind::Audio, Bytes{1}));
  const auto offset = out->writer().duration_offset();
  ASSERT_TRUE(out->finish(850.5, final_path()));
  EXPECT_EQ(duration_in_file(final_path(), offset), 900.0);
}

TEST_F(OutputTest, AFailedFinishLeavesNoPartialFile) {
  auto out = make(true);
  EXPECT_EQ(out->finish(1000.0, final_path()).error(),
            (RecordingOutputError{RecordingOutputErrorKind::NoVideo,
                                  "Recording ended without a video frame; no playable video was saved"}));
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(final_path()));
}

TEST_F(OutputTest, ARenameFailureIsReportedAndTheTakeRemoved) {
  auto out = make(false);
  std::filesystem::create_directories(final_path() / "occupied");  // a non-empty directory cannot be replaced
  const auto r = out->finish(100.0, final_path());
  ASSERT_FALSE(r);
  // Only the kind and the message prefix are compared, since the rest of the text depends on the
  // system.
  EXPECT_EQ(r.error().kind, RecordingOutputErrorKind::Rename);
  EXPECT_TRUE(r.error().message.starts_with("Cannot finish recording file: ")) << r.error().message;
  EXPECT_FALSE(std::filesystem::exists(partial()));
}

// A short take made with the real encoders opens cleanly in independent readers.
TEST_F(OutputTest, RealEncodersProduceAFileTheToolsAccept) {
  namespace video = codec::video;
  constexpr std::uint32_t W = 320, H = 240;
  video::VideoEncoderConfig cfg;
  cfg.width = W;
  cfg.height = H;
  cfg.frame_rate = 30;
  cfg.time_base_num = 1;
  cfg.time_base_den = 1000;
  // Longer than the 45 frames of the take, so the regular key frame interval never comes round a
  // second time.
  cfg.gop_length = 60;
  cfg.rate_control = video::EncoderRateControl::Vbr;
  cfg.bitrate = 1'000'000;
  cfg.vbv_ms = 50;
  cfg.h264_profile = video::H264Profile::Main;
  auto enc = video::H264Encoder::create(cfg);
  ASSERT_TRUE(enc) << to_string(enc.error());
  auto opus = codec::audio::OpusCodecFactory().create_encoder(48000, 128000);
  ASSERT_TRUE(opus);

  auto out = make(true);
  // The output owns the encoder from here on, so frames are encoded through video_encoder(), and
  // finish can collect what the encoder still holds.
  out->set_video_encoder(std::move(*enc), W, H);
  constexpr int FRAMES = 45;  // 1.5 s at 30 fps
  for (int i = 0; i < FRAMES; ++i) {
    input::VideoFrame frame;
    frame.width = W;
    frame.height = H;
    frame.format = input::PixelFormat::Bgra;
    // Integer division gives 0, 33, 66, 100 and so on, up to 1466 for the last frame.
    frame.timestamp_us = i * 1000 / 30;  // milliseconds: the encoder's time base
    std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
    for (std::size_t p = 0; p < px.size(); p += 4) {
      px[p] = static_cast<std::uint8_t>(i * 5);
      px[p + 1] = static_cast<std::uint8_t>((p / 4) % W);
      px[p + 2] = 128;
      px[p + 3] = 255;
    }
    frame.data = input::cpu_frame_data({std::move(px)}, {std::size_t{W} * 4});
    auto packets = out->video_encoder()->encode(frame);
    ASSERT_TRUE(packets) << to_string(packets.error());
    for (const auto& p : *packets) ASSERT_TRUE(out->write_video_packet(p));
  }
  // Audio starts again at 0 after video has reached 1466. That works because nothing has been
  // flushed yet, and the packets of both tracks stay well below the buffer limit of 512.
  for (int k = 0; k < 75; ++k) {  // 1.5 s of 20 ms Opus frames
    input::AudioFrame a;
    std::vector<float> s(960);
    for (int n = 0; n < 960; ++n) s[n] = 0.3f * std::sin(2 * M_PI * 440 * (k * 960 + n) / 48000.0);
    a.samples = input::SampleBuffer::f32(std::move(s));
    a.frames = 960;
    a.sample_rate = 48000;
    a.timestamp = static_cast<std::uint64_t>(k) * 960;
    ASSERT_TRUE((*opus)->encode(a));
    for (auto& p : (*opus)->drain_packets()) {
      ASSERT_TRUE(out->push_packet(k * 20, PacketKind::Audio, Bytes(p.payload->begin(), p.payload->end())));
    }
  }
  // Writes only part of the take, which leaves the rest for finish to write.
  ASSERT_TRUE(out->flush_interleaved(700));
  ASSERT_TRUE(out->finish(1500.0, final_path()));

  const auto probe = record_test::check_with_tools(final_path());
  if (probe.empty()) GTEST_SKIP() << "ffprobe missing";
  EXPECT_NE(probe.find("\"codec_name\": \"h264\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("\"codec_name\": \"opus\""), std::string::npos) << probe;
  EXPECT_NE(probe.find("\"width\": 320"), std::string::npos) << probe;
  EXPECT_NE(probe.find("\"duration\": \"1.500000\""), std::string::npos) << probe;
  // Every frame the encoder held back at the end reached the file.
  const auto count = record_test::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + final_path().string() + "'");
  EXPECT_EQ(std::stoi(count.out), FRAMES) << count.out;
}

}  // namespace
}  // namespace vorla_framework::media::runtime::record::native::output
