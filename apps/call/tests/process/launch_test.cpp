// scripts/launch as a person runs it, twice: the first launch starts the
// local call service and opens a window, the second opens another window on
// the same service. Both windows' connect forms hold the service's loopback
// address and port, read from the accessibility bus; closing the windows
// stops the service after the last one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "window_process.hpp"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>

namespace call::testing {
namespace {

using namespace std::chrono_literals;

// How long a launch may take to start the service and show its window (the
// GPU start-up on lavapipe included).
constexpr auto LIMIT = 60s;

// The lines of `text`.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3-pyatspi missing";
    }
    std::filesystem::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
  }
  void TearDown() override {
    for (pid_t pid : windows) ::kill(pid, SIGTERM);
    launches.clear();
    const std::vector<std::string> service = lines(read_text(state() / "service"));
    if (service.size() == 3) ::kill(std::stoi(service[2]), SIGTERM);
    if (HasFailure()) {
      dir.keep();
      std::printf("logs kept in %s\n", dir.path().c_str());
    }
  }

  std::filesystem::path runtime() const { return dir.path() / "run"; }
  std::filesystem::path state() const { return runtime() / ("quon-call-" + std::to_string(::getuid())); }
  std::filesystem::path log(size_t n) const { return dir.path() / ("launch-" + std::to_string(n) + ".log"); }

  // Runs scripts/launch as a person's session would, with its own home; the
  // window process it starts, or 0 when none started in time.
  pid_t launch() {
    const size_t n = launches.size() + 1;
    const std::string home = (dir.path() / ("home-" + std::to_string(n))).string();
    std::filesystem::create_directories(home);
    launches.push_back(std::make_unique<Child>(
        std::vector<std::string>{"/bin/bash", std::string(QUON_SOURCE_DIR) + "/scripts/launch"}, log(n),
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime().string(), "QUON_BUILD_DIR=" QUON_BUILD_DIR,
                                 "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                 "XDG_DATA_HOME=" + home + "/data", "XDG_STATE_HOME=" + home + "/state",
                                 "XDG_CACHE_HOME=" + home + "/cache"},
        std::vector<std::string>{"WEBTRANSPORT_HOSTNAME", "WEBTRANSPORT_PORT", "WEBTRANSPORT_CERT_HASH",
                                 "QUON_WINDOW_POS", "QUON_INSTANCE_NAMESPACE"}));
    const pid_t parent = launches.back()->pid();
    pid_t window = 0;
    wait_until(
        [&] {
          const std::string out = command_output("pgrep -P " + std::to_string(parent) + " -x quon-call");
          if (!out.empty()) window = std::stoi(out);
          return window != 0;
        },
        LIMIT);
    if (window != 0) windows.push_back(window);
    return window;
  }

  // The connect form's host and port as the accessibility bus shows them.
  std::vector<std::string> form(pid_t window) {
    return lines(command_output(std::string("/usr/bin/python3 ") + CALL_PROCESS_TEST_DIR + "/atspi_fields.py " +
                                std::to_string(window) + " Host Port 2>/dev/null"));
  }

  // Waits for the window's form to hold the loopback address and `port`.
  bool holds(pid_t window, const std::string& port) {
    const std::vector<std::string> want = {"Host\t127.0.0.1", "Port\t" + port};
    return wait_until([&] { return (last_form = form(window)) == want; }, LIMIT);
  }

  // Where the window process `pid` shows its window on the screen.
  std::optional<std::pair<int, int>> placed(pid_t pid) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> at;
    if (const unsigned long window = find_window(dpy, pid, LIMIT); window != 0) {
      int x = 0, y = 0;
      ::Window child = 0;
      if (XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) at.emplace(x, y);
    }
    XCloseDisplay(dpy);
    return at;
  }

  size_t windows_open() {
    const std::vector<std::string> count = lines(read_text(state() / "windows"));
    return count.empty() ? 0 : std::stoul(count[0]);
  }

  TempDir dir;
  std::vector<std::unique_ptr<Child>> launches;
  std::vector<pid_t> windows;
  std::vector<std::string> last_form;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += "[" + p + "]";
  return out;
}

TEST_F(Launch, TwoLaunchesShareOneServiceAndFillBothForms) {
  const pid_t a = launch();
  ASSERT_NE(a, 0) << read_text(log(1)) << read_text(state() / "service.log");
  std::vector<std::string> service;
  ASSERT_TRUE(wait_until([&] { return (service = lines(read_text(state() / "service"))).size() == 3; }, LIMIT))
      << read_text(log(1));
  const std::string port = service[0];
  EXPECT_TRUE(holds(a, port)) << joined(last_form) << "\n" << read_text(log(1));

  const pid_t b = launch();
  ASSERT_NE(b, 0) << read_text(log(2));
  EXPECT_TRUE(holds(b, port)) << joined(last_form) << "\n" << read_text(log(2));
  EXPECT_EQ(lines(read_text(state() / "service")), service) << "the second launch started another service";
  EXPECT_EQ(occurrences(read_text(log(1)) + read_text(log(2)), "launch: call service on"), 1u);
  EXPECT_EQ(windows_open(), 2u);
  // The second window opens a little further right and down than the
  // first, leaving the first one's top-left corner (and caption) in view.
  const auto first = placed(a), second = placed(b);
  ASSERT_TRUE(first && second);
  EXPECT_GT(second->first, first->first);
  EXPECT_GT(second->second, first->second);

  // Closing the second window leaves the service to the first; closing
  // that one too stops it.
  ::kill(b, SIGTERM);
  EXPECT_TRUE(launches[1]->wait(20s).has_value()) << read_text(log(2));
  EXPECT_EQ(windows_open(), 1u);
  const pid_t service_pid = std::stoi(service[2]);
  EXPECT_EQ(::kill(service_pid, 0), 0) << "the service stopped with a window still open";
  ::kill(a, SIGTERM);
  EXPECT_TRUE(launches[0]->wait(20s).has_value()) << read_text(log(1));
  EXPECT_TRUE(wait_until([&] { return ::kill(service_pid, 0) != 0; }, 10s)) << "the service outlived its windows";
  EXPECT_FALSE(std::filesystem::exists(state() / "service"));
  windows.clear();
}

}  // namespace
}  // namespace call::testing
