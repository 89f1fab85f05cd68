// Theme preset costs, as ratios to a reference measured in the same run
// (medians of interleaved rounds of 200 calls each): building each preset
// against copying an already built `Theme` record. Goal <= 3x per preset:
// building is a copy of constants with no loading or decoding.

#include <cstdio>
#include <string>
#include <vector>

#include "../common/measure.hpp"
#include "screens/theme_menu/presets.hpp"

namespace {

namespace tm = quon_call_ui::theme_menu;

constexpr int ROUNDS = 31;
constexpr int CALLS = 200;

// Keeps the optimiser from dropping a built record.
volatile float sink = 0;

}  // namespace

int main() {
  for (const tm::Preset& preset : tm::PRESETS) {
    const tm::th::Theme built = preset.build();
    std::vector<double> build_us, copy_us;
    for (int round = 0; round < ROUNDS; ++round) {
      build_us.push_back(quon_bench::micros([&] {
        for (int i = 0; i < CALLS; ++i) {
          const tm::th::Theme t = preset.build();
          sink = sink + t.panel_radius;
        }
      }));
      copy_us.push_back(quon_bench::micros([&] {
        for (int i = 0; i < CALLS; ++i) {
          const tm::th::Theme t = built;
          sink = sink + t.panel_radius;
        }
      }));
    }
    const double b = quon_bench::median(build_us) / CALLS, c = quon_bench::median(copy_us) / CALLS;
    std::printf("build %-14s %8.3f us / copy %8.3f us  ratio %.2f (goal <= 3)\n", std::string(preset.name).c_str(), b,
                c, b / c);
  }
  return 0;
}
