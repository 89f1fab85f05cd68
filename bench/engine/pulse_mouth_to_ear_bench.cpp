// Mouth-to-ear latency of a three-party call through the PulseAudio server
// against the synthetic devices: three quon-call-headless processes on the
// test service, A speaking, B and then C (the late joiner) listening.
//
// Synthetic path: A's synthetic microphone (a 1 kHz tone with a click at
// every whole second of the steady clock), B's and C's recording outputs
// that consume 10 ms blocks at real time.
// PulseAudio path: each client on null sinks of its own, found only through
// PULSE_SOURCE and PULSE_SINK; the bench plays the tone and clicks into A's
// mouth sink and records the monitors of the mouth and of B's and C's ear
// sinks (same reader on both ends, each frame dated on its source's own
// timeline, see pulse_call::Ear).
//
// Reported per listener: p50 and p95 over the clicks for each path, the
// PulseAudio p50 against the synthetic one (goal: <= 1.15 for every
// listener), and the dropouts each listener heard: 5 ms stretches where the
// tone fell silent (goal: none), beside those already in what A's
// microphone was given; on the PulseAudio path also the underruns
// that cut sound each listener's playback logged over its session (each
// asks the server for a frame more buffer, given back a frame per calm
// spell of 4 s). With --video every client also sends its pattern camera
// (1280 x 720 at 30 fps), so the audio shares the machine with video
// encoding and decoding. Needs the server of scripts/test-env:
//   scripts/test-env build/bench/engine/quon_pulse_mouth_to_ear_bench [seconds, default 20] [--video]
// QUON_HEADLESS_CLIENT, when set, names the client program to run (another
// build's, to compare the two in one session).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_call.hpp"
#include "pulse_call.hpp"
#include "recording.hpp"

using namespace std::chrono_literals;
namespace qt = quon_call_engine::testing;
namespace pc = quon_call_engine::testing::pulse_call;

namespace {

struct Figures {
  double p50 = 0, p95 = 0;
  std::size_t clicks = 0;
};

// 5 ms stretches of the blocks where the tone is silent (it plays at half
// scale, RMS 0.35; a click only adds to it).
std::size_t dropouts(const std::vector<qt::Block>& blocks) {
  constexpr std::size_t SPAN = 240;
  std::size_t n = 0;
  for (const auto& b : blocks) {
    for (std::size_t at = 0; at + SPAN <= b.samples.size(); at += SPAN) {
      n += qt::rms(std::span<const float>(b.samples).subspan(at, SPAN)) < 0.05 ? 1 : 0;
    }
  }
  return n;
}

Figures report(const char* path, const char* who, const std::vector<std::int64_t>& delays,
               const std::vector<qt::Block>& heard) {
  Figures f{pc::quantile_ms(delays, 0.5), pc::quantile_ms(delays, 0.95), delays.size()};
  std::printf("  %-18s A to %s: %3zu clicks  p50 %6.1f ms  p95 %6.1f ms  dropouts %zu\n", path, who, f.clicks, f.p50,
              f.p95, dropouts(heard));
  return f;
}

// The client program: QUON_HEADLESS_CLIENT's, else this build's.
std::string client_program() {
  const char* chosen = std::getenv("QUON_HEADLESS_CLIENT");
  return chosen != nullptr && *chosen != '\0' ? chosen : QUON_HEADLESS_CLIENT;
}

// The options of a client: `base`, and the pattern camera with --video.
std::vector<std::string> options(std::vector<std::string> base, bool video) {
  if (video) base.push_back("--synthetic-camera");
  return base;
}

// With --video every client turns its camera on once in the call.
void cameras_on(bool video, std::initializer_list<qt::HeadlessClient*> clients) {
  if (!video) return;
  for (auto* c : clients) c->send("camera on");
}

// A creates the call with its microphone on, B joins, then C two seconds
// later. False with the reason on stderr.
bool join_three(qt::HeadlessClient& a, qt::HeadlessClient& b, qt::HeadlessClient& c) {
  std::size_t a_at = 0, b_at = 0, c_at = 0;
  if (!quon_bench::join_call(a, b, "mic", a_at, b_at)) return false;
  std::this_thread::sleep_for(2s);
  const auto created = a.wait_report("call", {{"status", "InCall"}}, quon_bench::WAIT);
  if (!created || !created->has("code") ||
      !c.wait_report("connection", {{"status", "Connected"}}, quon_bench::WAIT, &c_at)) {
    std::fprintf(stderr, "C cannot join\n");
    return false;
  }
  c.send("join " + created->at("code"));
  if (!c.wait_report("call", {{"status", "InCall"}}, quon_bench::WAIT, &c_at)) {
    std::fprintf(stderr, "C did not join:\n%s", c.transcript().c_str());
    return false;
  }
  return true;
}

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        std::map<std::string, std::string> more) {
  for (auto& [k, v] : more) env[k] = v;
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  bool video = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--video") {
      video = true;
    } else {
      seconds = std::max(5, std::atoi(argv[i]));
    }
  }
  const std::string program = client_program();
  if (!pc::server_available()) {
    std::fprintf(stderr, "no PulseAudio server: run under scripts/test-env\n");
    return 1;
  }
  quon_bench::LoopbackService service;
  if (!service.start("quon-pulse-mouth-to-ear")) return 1;
  quon_bench::fs::create_directories(service.dir() / "c");
  std::printf("mouth-to-ear of a three-party call over %d s%s (ms)\n", seconds, video ? ", cameras on" : "");

  Figures syn_b, syn_c;
  {
    const auto b_out = service.dir() / "b-output.f32", c_out = service.dir() / "c-output.f32";
    qt::HeadlessClient a(program, service.env("a"), options({"--synthetic-mic", "--no-neural-audio"}, video));
    qt::HeadlessClient b(program, service.env("b"),
                         options({"--synthetic-mic", "--no-neural-audio", "--record-output", b_out.string()}, video));
    qt::HeadlessClient c(program, service.env("c"),
                         options({"--synthetic-mic", "--no-neural-audio", "--record-output", c_out.string()}, video));
    if (!join_three(a, b, c)) return 1;
    cameras_on(video, {&a, &b, &c});
    const std::int64_t from = qt::now_ns() + 1'000'000'000;
    const std::int64_t until = from + std::int64_t{seconds} * 1'000'000'000;
    std::this_thread::sleep_for(std::chrono::seconds(seconds + 1));
    const auto heard = [&](const quon_bench::fs::path& p) {
      auto blocks = qt::read_recording(p);
      std::erase_if(blocks, [&](const qt::Block& blk) { return blk.at_ns < from || blk.at_ns >= until; });
      return blocks;
    };
    const auto clicks = [&](const std::vector<qt::Block>& blocks) {
      auto times = pc::click_times(blocks, qt::CLICK_RESIDUAL);
      for (auto& t : times) t %= 1'000'000'000;  // against the whole second A's microphone clicked at
      return times;
    };
    const auto at_b = heard(b_out), at_c = heard(c_out);
    syn_b = report("synthetic devices", "B", clicks(at_b), at_b);
    syn_c = report("synthetic devices", "C", clicks(at_c), at_c);
    for (auto* cl : {&a, &b, &c}) cl->send("quit");
  }

  Figures pa_b, pa_c;
  {
    const std::string tag = std::to_string(::getpid());
    pc::NullSink a_mouth("quon_bench_a_mouth_" + tag), a_ear("quon_bench_a_ear_" + tag),
        b_ear("quon_bench_b_ear_" + tag), c_ear("quon_bench_c_ear_" + tag), quiet("quon_bench_quiet_" + tag);
    for (const auto* s : {&a_mouth, &a_ear, &b_ear, &c_ear, &quiet}) {
      if (!s->loaded()) {
        std::fprintf(stderr, "cannot load a null sink %s\n", s->name().c_str());
        return 1;
      }
    }
    pc::Ear at_mouth(a_mouth.monitor()), at_b(b_ear.monitor()), at_c(c_ear.monitor());
    qt::HeadlessClient a(program,
                         with(service.env("a"), {{"PULSE_SOURCE", a_mouth.monitor()}, {"PULSE_SINK", a_ear.name()}}),
                         options({"--no-neural-audio"}, video));
    qt::HeadlessClient b(program,
                         with(service.env("b"), {{"PULSE_SOURCE", quiet.monitor()}, {"PULSE_SINK", b_ear.name()}}),
                         options({"--no-neural-audio"}, video));
    qt::HeadlessClient c(program,
                         with(service.env("c"), {{"PULSE_SOURCE", quiet.monitor()}, {"PULSE_SINK", c_ear.name()}}),
                         options({"--no-neural-audio"}, video));
    pc::Mouth mouth(a_mouth.name());
    if (!mouth.playing() || !at_mouth.listening() || !at_b.listening() || !at_c.listening()) return 1;
    if (!join_three(a, b, c)) return 1;
    cameras_on(video, {&a, &b, &c});
    const std::int64_t from = qt::now_ns() + 1'000'000'000;
    const std::int64_t until = from + std::int64_t{seconds} * 1'000'000'000;
    std::this_thread::sleep_for(std::chrono::seconds(seconds + 1));
    const auto since = [&](const pc::Ear& e) {
      auto blocks = e.blocks();
      std::erase_if(blocks, [&](const qt::Block& blk) { return blk.at_ns < from || blk.at_ns >= until; });
      return blocks;
    };
    const auto spoken = pc::click_times(since(at_mouth), 0.5f);
    const auto heard_b = since(at_b), heard_c = since(at_c);
    // Silence already in what A's microphone is given (the bench's own
    // player fell behind): a dropout every listener then hears too.
    std::printf("  PulseAudio         A's mouth: dropouts %zu\n", dropouts(since(at_mouth)));
    pa_b = report("PulseAudio", "B", pc::delays(spoken, pc::click_times(heard_b, qt::CLICK_RESIDUAL)), heard_b);
    pa_c = report("PulseAudio", "C", pc::delays(spoken, pc::click_times(heard_c, qt::CLICK_RESIDUAL)), heard_c);
    // What dating each block by the return of its read (less 10 ms) adds
    // to the time it reached the source, at each end: where the ends
    // differ, that difference was in the figures read that way.
    std::printf("  PulseAudio         dated per read, late by: A's mouth %.1f ms, B %.1f ms, C %.1f ms\n",
                at_mouth.per_read_lateness_ms(), at_b.per_read_lateness_ms(), at_c.per_read_lateness_ms());
    for (auto [who, cl] : {std::pair{"B", &b}, std::pair{"C", &c}}) {
      std::printf("  PulseAudio         %s's playback: %zu underruns that cut sound, %zu frames given back\n", who,
                  cl->log_count("PulseAudio playback underrun:"), cl->log_count("PulseAudio playback calm for"));
    }
    for (auto* cl : {&a, &b, &c}) cl->send("quit");
  }
  if (syn_b.clicks < 3 || syn_c.clicks < 3 || pa_b.clicks < 3 || pa_c.clicks < 3) {
    std::fprintf(stderr, "too few clicks heard\n");
    return 1;
  }
  std::printf("  PulseAudio p50 against synthetic: B %.2f, C %.2f (goal <= 1.15 each)\n", pa_b.p50 / syn_b.p50,
              pa_c.p50 / syn_c.p50);
  std::printf("  late joiner C against B, p50: synthetic %+.1f ms, PulseAudio %+.1f ms\n", syn_c.p50 - syn_b.p50,
              pa_c.p50 - pa_b.p50);
  return 0;
}
