#pragma once
// Shared helpers of the media tests: the ffmpeg/ffprobe oracles (Debian
// `ffmpeg`, used only here), synthetic pictures, access-unit splitting and
// PSNR.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorla_framework/media/runtime/input/frame.hpp"

namespace media_test {

using vorla_framework::media::runtime::input::PixelFormat;
using vorla_framework::media::runtime::input::VideoFrame;

inline bool have_tool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A directory for the tool's files, removed when the test binary exits.
inline std::string temp_dir() {
  // A plain array outlives every static object, so the exit handler can read it.
  static char path[] = "/tmp/quon-media-test-XXXXXX";
  static const bool made = [] {
    if (mkdtemp(path) == nullptr) return false;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    });
    return true;
  }();
  return made ? std::string(path) : std::string("/tmp");
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  return out;
}

// Encodes the lavfi test source with the ffmpeg tool; `codec_args` selects
// the encoder and its settings. Returns the raw Annex B stream (with access
// unit delimiters so tests can split it), or nothing without the tool.
inline std::optional<std::vector<std::uint8_t>> ffmpeg_stream(const std::string& name, const std::string& source,
                                                              const std::string& codec_args, const std::string& format) {
  if (!have_tool("ffmpeg")) return std::nullopt;
  const std::string path = temp_dir() + "/" + name;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i '" + source + "' -pix_fmt yuv420p " + codec_args + " -f " + format + " '" +
                          path + "' </dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return read_file(path);
}

// Splits an Annex B stream at access unit delimiters (H.264 type 9, HEVC 35).
inline std::vector<std::vector<std::uint8_t>> split_access_units(std::span<const std::uint8_t> s, bool hevc) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t begin = std::string::npos;
  for (std::size_t i = 0; i + 4 < s.size(); ++i) {
    std::size_t hdr = 0;
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) hdr = i + 3;
    else continue;
    const std::size_t sc = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
    const bool aud = hevc ? ((s[hdr] >> 1) & 0x3F) == 35 : (s[hdr] & 0x1F) == 9;
    if (aud) {
      if (begin != std::string::npos) out.emplace_back(s.begin() + long(begin), s.begin() + long(sc));
      begin = sc;
    }
  }
  if (begin != std::string::npos) out.emplace_back(s.begin() + long(begin), s.end());
  return out;
}

// A smooth picture with a square that moves with `t`, as packed B, G, R, A.
inline std::vector<std::uint8_t> pattern_bgra(std::uint32_t w, std::uint32_t h, int t, std::size_t stride = 0) {
  if (stride == 0) stride = std::size_t{w} * 4;
  std::vector<std::uint8_t> px(stride * h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + y * stride + x * 4;
      const bool square = (x + 3 * std::uint32_t(t)) % w < w / 4 && y > h / 4 && y < h / 2;
      p[0] = square ? 30 : std::uint8_t((x * 255) / (w ? w : 1));
      p[1] = square ? 200 : std::uint8_t((y * 255) / (h ? h : 1));
      p[2] = square ? 60 : std::uint8_t(128 + 60 * std::sin((x + y) / 40.0));
      p[3] = 255;
    }
  }
  return px;
}

inline VideoFrame bgra_frame(std::uint32_t w, std::uint32_t h, int t, std::int64_t ts, std::size_t stride = 0) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.format = PixelFormat::Bgra;
  f.timestamp_us = ts;
  const std::size_t s = stride == 0 ? std::size_t{w} * 4 : stride;
  f.data = vorla_framework::media::runtime::input::cpu_frame_data({pattern_bgra(w, h, t, s)}, {s});
  f.captured = true;
  return f;
}

inline double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double se = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

}  // namespace media_test
