// A call recording holds the call's sound. A speaks (its synthetic
// microphone's 1 kHz tone with a click every second, switched off and on
// during the take so the sound has a shape); B listens (its output is a
// recording device, so the test knows what B played) and records the call
// with its record button, once with "Record video" off and once on (B's
// stand-in window is then the picture). Each take is decoded with ffmpeg:
// its sound must be A's at the level B played it, with the envelope of
// what B played; ffprobe must find the tracks the recording settings' line
// promises, and only those. Last B switches its own microphone on (a 600 Hz
// tone) and a third take holds both voices.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <numbers>

#include "call_fixture.hpp"
#include "recording.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t ENVELOPE = 960;  // 20 ms windows
constexpr double MAX_LAG_S = 1.0;      // how far the take's start may sit from the command

// The output lines of a shell command.
std::vector<std::string> run_lines(const std::string& command) {
  std::vector<std::string> out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) out.push_back(s);
  }
  ::pclose(p);
  return out;
}

// One stream as ffprobe lists it.
struct Stream {
  std::string type, codec;
  int width = 0, height = 0, rate = 0, channels = 0;
};
std::vector<Stream> probe(const fs::path& file) {
  std::vector<Stream> out;
  for (const auto& line : run_lines("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,"
                                    "sample_rate,channels -of default=nw=1 '" + file.string() + "'")) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") out.push_back({});
    if (out.empty()) continue;
    Stream& s = out.back();
    if (key == "codec_name") s.codec = value;
    if (key == "codec_type") s.type = value;
    if (key == "width") s.width = std::atoi(value.c_str());
    if (key == "height") s.height = std::atoi(value.c_str());
    if (key == "sample_rate") s.rate = std::atoi(value.c_str());
    if (key == "channels") s.channels = std::atoi(value.c_str());
  }
  return out;
}

// The take's first audio track as 48 kHz mono floats.
std::vector<float> decode_audio(const fs::path& file, const fs::path& raw) {
  const std::string cmd = "ffmpeg -v error -y -i '" + file.string() + "' -map 0:a:0 -f f32le -ac 1 -ar 48000 '" +
                          raw.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> s;
  for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) s.push_back(v);
  return s;
}

std::vector<double> envelope(std::span<const float> s) {
  std::vector<double> out;
  for (std::size_t i = 0; i + ENVELOPE <= s.size(); i += ENVELOPE) out.push_back(rms(s.subspan(i, ENVELOPE)));
  return out;
}

double correlation(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0.0;
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= double(n), mb /= double(n);
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// The amplitude of the `hz` component of `s` (one Goertzel bin).
double tone_amplitude(std::span<const float> s, double hz) {
  const double w = 2.0 * std::numbers::pi * hz / RATE, c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : s) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return s.empty() ? 0.0 : 2.0 * std::sqrt(std::max(power, 0.0)) / double(s.size());
}

double dbfs(double level) { return level > 0 ? 20.0 * std::log10(level) : -240.0; }

// What B played from `from_ns` on, as one run of samples (its output
// device plays without gaps).
std::vector<float> played_since(const fs::path& output, std::int64_t from_ns) {
  std::vector<float> out;
  for (const auto& b : read_recording(output)) {
    if (b.at_ns >= from_ns) out.insert(out.end(), b.samples.begin(), b.samples.end());
  }
  return out;
}

// How the take's sound compares with what B played from MAX_LAG_S before
// the take's command on: the best envelope correlation over the offsets
// the take's start may have (within MAX_LAG_S either side of the command),
// and the two levels over the overlap at that offset.
struct Match {
  double correlation = 0, offset_s = 0, recorded_dbfs = -240, played_dbfs = -240;
};
Match compare(std::span<const float> recorded, std::span<const float> played) {
  const auto rec = envelope(recorded), ply = envelope(played);
  Match best;
  const auto max_lag = std::size_t(2 * MAX_LAG_S * RATE / double(ENVELOPE));
  // The take's window k matches the played window k + lag.
  for (std::size_t lag = 0; lag <= max_lag && lag < ply.size(); ++lag) {
    const std::size_t n = std::min(rec.size(), ply.size() - lag);
    const double c = correlation(rec, std::span(ply).subspan(lag, n));
    if (c > best.correlation) {
      best.correlation = c;
      best.offset_s = double(lag) * double(ENVELOPE) / RATE - MAX_LAG_S;
      best.recorded_dbfs = dbfs(rms(recorded.subspan(0, n * ENVELOPE)));
      best.played_dbfs = dbfs(rms(played.subspan(lag * ENVELOPE, n * ENVELOPE)));
    }
  }
  return best;
}

class RecordCall : public TwoClients {
 protected:
  void SetUp() override {
    // A client that died shows as a failed wait with its transcript, not as
    // this process killed by a write to its closed input.
    std::signal(SIGPIPE, SIG_IGN);
    TwoClients::SetUp();
  }
  // One take by B while A speaks with two pauses; returns the saved file.
  std::optional<fs::path> take(HeadlessClient& a, HeadlessClient& b, std::size_t* b_at, std::int64_t* started_ns) {
    *started_ns = now_ns();
    b.send("record");
    if (!b.wait_report("record", {{"state", "recording"}}, WAIT, b_at)) return std::nullopt;
    // On 2 s, off 1.5 s, on 1.5 s, off 1.2 s, on 2 s: pauses longer than
    // a second, so each restart is placed by its arrival.
    std::this_thread::sleep_for(2s);
    a.send("mic off");
    std::this_thread::sleep_for(1500ms);
    a.send("mic on");
    std::this_thread::sleep_for(1500ms);
    a.send("mic off");
    std::this_thread::sleep_for(1200ms);
    a.send("mic on");
    std::this_thread::sleep_for(2s);
    b.send("record");
    const auto saved = b.wait_report("record", {}, WAIT, b_at);
    if (!saved || saved->at("state") != "saved") return std::nullopt;
    return fs::path(saved->at("path"));
  }
};

TEST_F(RecordCall, TheTakeHoldsTheOtherParticipantsSpeechAndTheTracksItsLineNames) {
  const bool display = std::getenv("DISPLAY") != nullptr;
  const fs::path b_out = dir_ / "b-output.f32", downloads = dir_ / "b-downloads";
  fs::create_directories(dir_ / "b-config");
  fs::create_directories(downloads);
  std::ofstream(dir_ / "b-config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  auto a = client("a", {"--synthetic-mic", "--no-neural-audio"});
  std::vector<std::string> b_args{"--synthetic-mic", "--tone", "600", "--no-neural-audio", "--record-output",
                                  b_out.string()};
  if (display) b_args.push_back("--record-window");
  auto b = client("b", b_args, {{"XDG_CONFIG_HOME", (dir_ / "b-config").string()}});
  std::size_t a_at = 0, b_at = 0;
  a->send("mic on");
  a->send("create");
  const auto created = in_call(*a, &a_at);
  ASSERT_TRUE(created) << a->transcript();
  b->send("join " + created->code);
  ASSERT_TRUE(in_call(*b, &b_at)) << b->transcript();
  ASSERT_TRUE(b->wait_report("tree", {{"local", "1"}, {"remotes", created->participant + ":3"}}, WAIT, &b_at))
      << b->transcript();
  // B hears A before the first take starts.
  for (auto deadline = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < deadline;) {
    if (loudest_run(read_recording(b_out), 0).samples.size() >= std::size_t(RATE)) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(loudest_run(read_recording(b_out), 0).samples.size(), std::size_t(RATE)) << b->transcript();

  for (const bool video : {false, true}) {
    if (video && !display) {
      std::printf("no X display: the take with video is left out\n");
      continue;
    }
    SCOPED_TRACE(video ? "with video" : "audio only");
    b->send(video ? "record-video on" : "record-video off");
    b->send("record-format");
    const auto line = b->wait_report("record-format", {}, WAIT, &b_at);
    ASSERT_TRUE(line) << b->transcript();
    const std::string format = line->at("text");
    std::int64_t started_ns = 0;
    const auto file = take(*a, *b, &b_at, &started_ns);
    ASSERT_TRUE(file) << b->transcript();
    ASSERT_TRUE(fs::exists(*file)) << *file;

    // The tracks the line promises, and no others.
    const std::vector<Stream> streams = probe(*file);
    const bool says_video = format.find("H.264") != std::string::npos;
    const bool says_audio = format.find("Opus 48 kHz mono") != std::string::npos;
    EXPECT_EQ(says_video, video) << format;
    EXPECT_TRUE(says_audio) << format;
    std::size_t videos = 0, audios = 0;
    for (const Stream& s : streams) {
      if (s.type == "video") {
        ++videos;
        EXPECT_EQ(s.codec, "h264");
        // B's stand-in window is 640 x 360: recorded at its own size.
        EXPECT_EQ(s.width, 640);
        EXPECT_EQ(s.height, 360);
        EXPECT_LE(std::max(s.width, s.height), 1920);
      } else if (s.type == "audio") {
        ++audios;
        EXPECT_EQ(s.codec, "opus");
        EXPECT_EQ(s.rate, 48000);
        EXPECT_EQ(s.channels, 1);
      }
    }
    EXPECT_EQ(videos, says_video ? 1u : 0u) << format;
    EXPECT_EQ(audios, 1u) << format;

    // A's speech at the level B played it, shaped as B played it.
    const std::vector<float> recorded = decode_audio(*file, dir_ / "take.f32");
    ASSERT_GT(recorded.size(), std::size_t(5 * RATE)) << *file;
    std::vector<float> played = played_since(b_out, started_ns - std::int64_t(MAX_LAG_S * 1e9));
    const Match m = compare(recorded, played);
    std::printf("%s take of %.1f s: envelope correlation %.3f at offset %.2f s; level %.1f dBFS, played %.1f dBFS\n",
                video ? "video" : "audio-only", double(recorded.size()) / RATE, m.correlation, m.offset_s,
                m.recorded_dbfs, m.played_dbfs);
    EXPECT_GT(m.recorded_dbfs, -30.0) << "the take is silent";
    EXPECT_NEAR(m.recorded_dbfs, m.played_dbfs, 3.0);
    EXPECT_GT(m.correlation, 0.9);
  }

  // B's own microphone joins the mix: a take of a few seconds in which both
  // speak holds both tones.
  b->send("mic on");
  std::this_thread::sleep_for(1s);
  b->send("record");
  ASSERT_TRUE(b->wait_report("record", {{"state", "recording"}}, WAIT, &b_at)) << b->transcript();
  std::this_thread::sleep_for(3s);
  b->send("record");
  const auto saved = b->wait_report("record", {}, WAIT, &b_at);
  ASSERT_TRUE(saved && saved->at("state") == "saved") << b->transcript();
  const std::vector<float> both = decode_audio(saved->at("path"), dir_ / "both.f32");
  ASSERT_GT(both.size(), std::size_t(2 * RATE));
  const std::span<const float> middle = std::span(both).subspan(std::size_t(RATE / 2), std::size_t(RATE));
  const double own = tone_amplitude(middle, 600.0), remote = tone_amplitude(middle, 1000.0);
  std::printf("take with both voices: 600 Hz (B) at %.3f, 1 kHz (A) at %.3f\n", own, remote);
  EXPECT_GT(own, 0.1) << "B's microphone is missing from the take";
  EXPECT_GT(remote, 0.1) << "A is missing from the take";
}

}  // namespace
}  // namespace quon_call_engine::testing
