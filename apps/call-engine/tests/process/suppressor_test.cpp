// A quon-call-headless process installed the way `cmake --install` lays it
// out (the program with its asset folder beside it) runs the shipped DTLN
// network on its microphone: once the microphone opens, the suppressor's
// network is active within 2 s, built from the installed weight archive.
#include "call_fixture.hpp"

namespace quon_call_engine::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TwoClients, SuppressorRunsTheInstalledNetworkSoonAfterTheMicrophoneOpens) {
  const fs::path prefix = dir_ / "installed";
  const std::string install = std::string(QUON_CMAKE_COMMAND) + " --install " + QUON_BUILD_DIR + " --prefix " +
                              prefix.string() + " >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const fs::path program = prefix / "bin" / fs::path(QUON_HEADLESS_CLIENT).filename();
  ASSERT_TRUE(fs::exists(prefix / "bin/assets/vorla/models/dtln_weights.npz"));
  ASSERT_TRUE(fs::exists(prefix / "bin/assets/vorla/models/dtln_weights.LICENSE"));

  auto a = client("a", {"--synthetic-mic"}, {}, program.string());
  std::size_t at = 0;
  a->send("mic on");
  a->send("create");
  ASSERT_TRUE(in_call(*a, &at)) << a->transcript();
  const auto opened = a->wait_log("mic attach: opening device", WAIT);
  ASSERT_TRUE(opened) << a->log_text();
  const auto active = a->wait_log("noise suppression active (mode 2)", WAIT);
  ASSERT_TRUE(active) << a->log_text();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*active - *opened);
  std::printf("suppressor active %lld ms after the microphone opened\n", static_cast<long long>(took.count()));
  EXPECT_LE(took, 2s);
  // Both networks came from the files: nothing was missing or refused.
  EXPECT_EQ(a->log_count("unavailable"), 0u) << a->log_text();
  EXPECT_EQ(a->log_count("failed to load"), 0u) << a->log_text();
}

}  // namespace
}  // namespace quon_call_engine::testing
