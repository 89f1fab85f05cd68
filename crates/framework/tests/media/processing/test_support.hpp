#pragma once
// Shared helpers of the audio processing tests: an archive writer that can
// also produce malformed archives, deterministic signals, a Python runner for
// the NumPy reference scripts, and a log sink that captures lines.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/testing/log_capture.hpp"
#include "base/thread.hpp"
#include "../test_support.hpp"

namespace test_support {

inline void put_u16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct NpyOptions {
  std::string descr = "<f4";
  std::string fortran = "False";
  std::string shape_text;  // overrides the shape tuple text when set
  int version = 1;
};

inline std::vector<std::uint8_t> make_npy(const std::vector<std::uint64_t>& shape, const std::vector<float>& data,
                                          const NpyOptions& o = {}) {
  std::string tuple = o.shape_text;
  if (tuple.empty()) {
    tuple = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) tuple += std::to_string(shape[i]) + (shape.size() == 1 ? "," : (i + 1 < shape.size() ? ", " : ""));
    tuple += ")";
  }
  std::string header = "{'descr': '" + o.descr + "', 'fortran_order': " + o.fortran + ", 'shape': " + tuple + ", }";
  const std::size_t prefix = o.version == 1 ? 10 : 12;
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::vector<std::uint8_t> b = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<std::uint8_t>(o.version), 0};
  if (o.version == 1) put_u16(b, static_cast<std::uint32_t>(header.size()));
  else put_u32(b, static_cast<std::uint32_t>(header.size()));
  b.insert(b.end(), header.begin(), header.end());
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  b.insert(b.end(), p, p + data.size() * 4);
  return b;
}

inline std::uint32_t crc32(const std::vector<std::uint8_t>& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct ZipEntry {
  std::string name;
  std::vector<std::uint8_t> data;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

// The fields a local header and a central directory record share: flags,
// method, time, date, CRC, sizes and name length.
inline void put_entry_fields(std::vector<std::uint8_t>& out, const ZipEntry& e) {
    put_u16(out, e.flags);
    put_u16(out, e.method);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, crc32(e.data));
    put_u32(out, static_cast<std::uint32_t>(e.data.size()));
    put_u32(out, static_cast<std::uint32_t>(e.data.size()));
    put_u16(out, static_cast<std::uint32_t>(e.name.size()));
}

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries, const std::string& comment = "") {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put_u32(out, 0x04034B50);
    put_u16(out, 20);
    put_entry_fields(out, e);
    put_u16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  const auto cd = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    put_u32(out, 0x02014B50);
    put_u16(out, 20);
    put_u16(out, 20);
    put_entry_fields(out, e);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, 0);
    put_u32(out, offsets[i]);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  const auto cd_size = static_cast<std::uint32_t>(out.size()) - cd;
  put_u32(out, 0x06054B50);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, static_cast<std::uint32_t>(entries.size()));
  put_u16(out, static_cast<std::uint32_t>(entries.size()));
  put_u32(out, cd_size);
  put_u32(out, cd);
  put_u16(out, static_cast<std::uint32_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

struct Array {
  std::string name;
  std::vector<std::uint64_t> shape;
  std::vector<float> data;
};

inline std::vector<std::uint8_t> make_npz(const std::vector<Array>& arrays) {
  std::vector<ZipEntry> entries;
  for (const auto& a : arrays) entries.push_back({a.name + ".npy", make_npy(a.shape, a.data)});
  return make_zip(entries);
}

inline std::vector<float> random_values(std::size_t n, float scale, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

inline std::uint64_t product(const std::vector<std::uint64_t>& s) {
  std::uint64_t p = 1;
  for (auto d : s) p *= d;
  return p;
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_floats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}
inline std::vector<float> read_floats(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const auto size = static_cast<std::size_t>(f.tellg());
  std::vector<float> v(size / 4);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
  return v;
}

// True when Debian's Python with numpy is present.
inline bool have_numpy() {
  return std::system(QUON_TEST_PYTHON " -c 'import numpy' >/dev/null 2>&1") == 0;
}
inline bool run_script(const std::string& script, const std::string& args) {
  const std::string cmd = std::string(QUON_TEST_PYTHON) + " " + QUON_TEST_SCRIPTS + "/" + script + " " + args;
  return std::system(cmd.c_str()) == 0;
}
// A fresh folder inside the test binary's own, removed with it when the
// binary exits.
inline std::string temp_dir() {
  std::string tmpl = media_test::temp_dir() + "/XXXXXX";
  const char* d = mkdtemp(tmpl.data());
  return d ? std::string(d) : media_test::temp_dir();
}
// Runs a NumPy reference script on a weight archive and an input signal in a
// fresh folder; its output, or nothing when the script failed.
inline std::vector<float> reference_output(const std::string& script, const std::vector<std::uint8_t>& archive,
                                           const std::vector<float>& input) {
  const std::string dir = temp_dir();
  write_file(dir + "/weights.npz", archive);
  write_floats(dir + "/in.f32", input);
  if (!run_script(script, dir + "/weights.npz " + dir + "/in.f32 " + dir + "/out.f32")) return {};
  return read_floats(dir + "/out.f32");
}

// Builder-thread spawners for the model stages: run the build at once on the
// caller's thread (deterministic tests of the built path), refuse to start a
// thread (the inline path), or accept and drop the build unrun (a builder
// that ends without a result).
inline base::Result<base::NamedThread, std::string> run_here(std::string, std::function<void()> body) {
  body();
  return base::NamedThread{};
}
inline base::Result<base::NamedThread, std::string> inline_only(std::string, std::function<void()>) {
  return base::Err{std::string("no thread in this test")};
}
inline base::Result<base::NamedThread, std::string> drop_unrun(std::string, std::function<void()>) {
  return base::NamedThread{};
}

// Captures the messages processing log targets write while alive, at
// every level; `count` looks in the messages alone.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target = "vorla_framework::media::processing")
      : LogCapture(std::vector<std::string>{std::string(target)}) {}
  explicit LogCapture(std::vector<std::string> targets) : capture_(std::move(targets), base::log::Level::trace) {}

  std::vector<std::string> lines() const { return capture_.messages(); }
  std::size_t count(std::string_view needle) const { return capture_.count_messages(needle); }

 private:
  base::testing::LogCapture capture_;
};

}  // namespace test_support
