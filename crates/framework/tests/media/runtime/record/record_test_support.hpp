#pragma once
// Shared helpers of the recording tests: temporary folders, file reads and
// the external Matroska tools used as independent readers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace record_test {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/quon_record_XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CommandResult {
  int status = -1;
  std::string out;
};

inline CommandResult run(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  r.status = ::pclose(pipe);
  return r;
}

inline bool have_tool(const char* name) { return run(std::string("command -v ") + name).status == 0; }

// Opens the file in mkvinfo, mkvmerge and ffprobe and decodes it with
// ffmpeg; returns ffprobe's JSON (streams and format). Each tool that is
// missing is skipped.
inline std::string check_with_tools(const std::filesystem::path& file) {
  const std::string f = "'" + file.string() + "'";
  if (have_tool("mkvinfo")) {
    const auto r = run("mkvinfo " + f);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  }
  if (have_tool("mkvmerge")) {
    const auto r = run("mkvmerge -J " + f);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"recognized\": true"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"warnings\": [\n    \""), std::string::npos) << r.out;
  }
  std::string probe;
  if (have_tool("ffprobe")) {
    const auto r = run("ffprobe -v error -show_streams -show_format -of json " + f);
    EXPECT_EQ(r.status, 0) << r.out;
    probe = r.out;
  }
  if (have_tool("ffmpeg")) {
    // Frames keep their own millisecond times: a capture that falls behind
    // delivers frames closer together than the nominal rate, which a
    // constant-rate output would report as colliding timestamps.
    const auto r = run("ffmpeg -nostdin -v error -i " + f + " -fps_mode passthrough -enc_time_base 1:1000 -f null -");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "") << "ffmpeg reported problems decoding " << file;
  }
  return probe;
}

}  // namespace record_test
