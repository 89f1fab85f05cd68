// Build and parse of protocol records beside memcpy of the same bytes.
// After the runs, each codec figure is printed as a ratio to its memcpy
// baseline from this run (goal: parse <= 2x, build <= 4x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/relay/media.hpp"

namespace {

using namespace fenk_protocol::entity;
using primitives::Byte;
using primitives::SharedBytes;

using Small = events::server::stats::get::ServerStatsGetRequest;     // 41 B
using Large = events::server::avatar::update::ServerAvatarUpdateRequest;  // 4,293 B
using relay::media::Media;

// Shared by the media build, parse and memcpy benchmarks, so a new length here changes all three
// together and their ratios stay comparable.
const std::vector<Byte> kPayload(1200, 0x5a);

void memcpy_bytes(benchmark::State& state, std::size_t n) {
  std::vector<Byte> src(n, 1), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    // Exposing the pointer and then clobbering memory makes the copied bytes count as observed;
    // otherwise the compiler could drop the memcpy and the baseline would fall towards zero.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

// The part of the name after the operation ("41", "4k", "media") is a lookup key in print_ratios,
// so a renamed benchmark silently drops out of the ratios.
void BM_memcpy_41(benchmark::State& s) { memcpy_bytes(s, Small::SIZE); }
void BM_memcpy_4k(benchmark::State& s) { memcpy_bytes(s, Large::SIZE); }
// A media record carries its header as well as the payload, so the baseline copies both.
void BM_memcpy_media(benchmark::State& s) { memcpy_bytes(s, relay::media::HEADER_SIZE + kPayload.size()); }

void BM_build_41(benchmark::State& state) {
  std::uint64_t id = 0;
  for (auto _ : state) {
    // The changing id keeps the arguments from being constant across iterations. The record is
    // also destroyed inside the loop, so its release is part of the build time.
    auto r = Small::new_(++id, 2, 3, 4);
    benchmark::DoNotOptimize(r.bytes().data());
  }
}

void BM_build_4k(benchmark::State& state) {
  std::uint64_t id = 0;
  for (auto _ : state) {
    auto r = Large::new_(++id, 2, 3, 4, "image/png", 1234);
    benchmark::DoNotOptimize(r.bytes().data());
  }
}

void BM_build_media(benchmark::State& state) {
  std::uint64_t seq = 0;
  for (auto _ : state) {
    auto m = Media::new_(0, 1, 16, 0, 50, 10, 7, 8, ++seq, 20, 1, kPayload);
    benchmark::DoNotOptimize(m.view().data());
  }
}

// The receive path hands the buffer to the reader and the record on to its
// consumer; the loop passes the same buffer around the same way.
template <class R>
void parse_record(benchmark::State& state, R record) {
  // Building the record and taking its buffer happen before the loop and are not timed. The record
  // passed in must be one that R::parse accepts, since the loop goes on to use the result.
  SharedBytes received = std::move(record.view()).into_bytes();
  for (auto _ : state) {
    auto r = R::parse(std::move(received));
    benchmark::DoNotOptimize(r.ok());
    // parse was given the buffer by move, so it has to be taken back out of the record before the
    // next iteration. This hand-back is inside the timed loop and counts towards the parse figure.
    received = std::move(r->view()).into_bytes();
  }
}

void BM_parse_41(benchmark::State& s) { parse_record(s, Small::new_(1, 2, 3, 4)); }
void BM_parse_4k(benchmark::State& s) { parse_record(s, Large::new_(1, 2, 3, 4, "image/png", 1234)); }

void BM_parse_media(benchmark::State& state) {
  SharedBytes received = Media::new_(0, 1, 16, 0, 50, 10, 7, 8, 1, 20, 1, kPayload).into_bytes();
  for (auto _ : state) {
    auto m = Media::parse(std::move(received));
    benchmark::DoNotOptimize(m.ok());
    // Media gives up its buffer directly, where parse_record goes through view(); that is why this
    // loop is written out separately.
    received = std::move(*m).into_bytes();
  }
}

BENCHMARK(BM_memcpy_41);
BENCHMARK(BM_build_41);
BENCHMARK(BM_parse_41);
BENCHMARK(BM_memcpy_4k);
BENCHMARK(BM_build_4k);
BENCHMARK(BM_parse_4k);
BENCHMARK(BM_memcpy_media);
BENCHMARK(BM_build_media);
BENCHMARK(BM_parse_media);

// Keeps every run's time per iteration, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Entries are keyed by name, so a later run with the same name replaces the earlier one. The
    // time unit cancels in the ratios because no registration above sets its own.
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    // The base class still has to be called, or the normal console table would not appear.
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    std::printf("\nratio to memcpy of the same bytes (same run):\n");
    const char* sizes[] = {"41", "4k", "media"};
    for (const char* size : sizes) {
      const auto base = times_.find(std::string("BM_memcpy_") + size);
      // A command-line filter can leave the baseline out; that size is then skipped. The check for
      // a positive time guards the division below.
      if (base == times_.end() || base->second <= 0) continue;
      for (const char* op : {"build", "parse"}) {
        const auto it = times_.find(std::string("BM_") + op + "_" + size);
        if (it == times_.end()) continue;
        // With 20 ns for memcpy and 30 ns for parse this prints 1.50x. The goal is only shown
        // beside it: missing it does not change the exit code.
        std::printf("  %s %-5s %6.2fx  (goal <= %s)\n", op, size, it->second / base->second,
                    std::string(op) == "parse" ? "2x" : "4x");
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Written out instead of using BENCHMARK_MAIN because the same reporter object must collect the
// runs and then print the ratios once they have all finished.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
