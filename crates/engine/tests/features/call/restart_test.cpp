// Persistence across restarts of a real headless client process: choices
// made in one run are in force in the next, and a microphone whose id the
// platform changed meanwhile is rebound by its label.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, std::string> run_client(const std::string& args) {
  const std::string command = std::string(QUON_HEADLESS_CLIENT) + " " + args + " 2>/dev/null";
  std::map<std::string, std::string> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string l(line.data());
    while (!l.empty() && l.back() == '\n') l.pop_back();
    const auto eq = l.find('=');
    if (eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 1);
  }
  out["exit"] = std::to_string(WEXITSTATUS(::pclose(pipe)));
  return out;
}

TEST(HeadlessClientRestart, ChoicesSurviveAndARotatedIdIsRebound) {
  const auto dir = std::filesystem::temp_directory_path() / ("quon-restart-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::string storage = "--storage " + dir.string();
  const std::string devices = " --camera cam-A='Front Camera' --output out-1=Speakers --mic mic-2=Headset";

  auto first = run_client(storage + devices + " --mic mic-1='USB Mic' --choose-camera cam-A --choose-mic mic-1"
                                              " --choose-output out-1 --caption-size xl --input-volume 70");
  EXPECT_EQ(first["exit"], "0");
  EXPECT_EQ(first["mic_id"], "mic-1");
  EXPECT_EQ(first["mic_label"], "USB Mic");
  EXPECT_EQ(first["caption_size"], "xl");

  // The platform renamed the microphone's id; its label is unchanged.
  auto second = run_client(storage + devices + " --mic mic-9='USB Mic'");
  EXPECT_EQ(second["exit"], "0");
  EXPECT_EQ(second["camera_id"], "cam-A");
  EXPECT_EQ(second["output_id"], "out-1");
  EXPECT_EQ(second["mic_id"], "mic-9");
  EXPECT_EQ(second["caption_size"], "xl");

  // The rebound id was stored in its turn.
  auto third = run_client(storage + " --mic mic-9='USB Mic'");
  EXPECT_EQ(third["exit"], "0");
  EXPECT_EQ(third["mic_id"], "mic-9");
  EXPECT_EQ(third["camera_id"], "cam-A");
  std::filesystem::remove_all(dir);
}

}  // namespace
