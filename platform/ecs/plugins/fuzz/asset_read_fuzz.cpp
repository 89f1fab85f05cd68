// The asset server's read path over untrusted input: a relative path checked
// and joined to the asset root, then a file of arbitrary bytes read under a
// size limit. A path that is accepted never names a place outside the root
// (the root holds a symbolic link to "/" to tempt it), and a read returns
// exactly the file's bytes or refuses a file over the limit.
//
// Input: one byte n, n bytes of path, one byte choosing the limit, then the
// file's bytes.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "ecs/std_plugins/asset_server.hpp"

namespace {

namespace fs = std::filesystem;
using ecs::std_plugins::AssetLoadError;
using ecs::std_plugins::AssetServer;

// A fresh asset root per process, removed at exit.
struct Root {
  fs::path dir;
  Root() {
    std::string tmpl = (fs::temp_directory_path() / "asset-read-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = fs::weakly_canonical(tmpl);
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink("/", dir / "out");
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Root& root() {
  static const Root r;
  return r;
}

bool inside(const fs::path& root_dir, const fs::path& p) {
  const fs::path full = fs::weakly_canonical(p);
  auto [r, f] = std::mismatch(root_dir.begin(), root_dir.end(), full.begin(), full.end());
  return r == root_dir.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t n = data[0] < size - 2 ? data[0] : size - 2;
  const std::string_view path(reinterpret_cast<const char*>(data + 1), n);
  const std::uint8_t limit_choice = data[1 + n];
  const std::uint8_t* content = data + 2 + n;
  const std::size_t content_size = size - 2 - n;
  const std::uint64_t limits[4] = {0, 16, content_size, 1u << 20};
  const std::uint64_t limit = limits[limit_choice & 3];

  const fs::path& dir = root().dir;
  const fs::path file = dir / "sub" / "asset.bin";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content), static_cast<std::streamsize>(content_size));
  }

  auto resolved = AssetServer::resolve(dir, path);
  if (resolved) {
    if (!inside(dir, *resolved)) __builtin_trap();
    (void)AssetServer::read_file(*resolved, limit);
  }

  auto read = AssetServer::read_file(file, limit);
  if (content_size > limit) {
    if (read || read.error().kind != AssetLoadError::Kind::TooLarge) __builtin_trap();
  } else {
    if (!read || read->size() != content_size) __builtin_trap();
    if (content_size != 0 && std::memcmp(read->data(), content, content_size) != 0) __builtin_trap();
  }
  return 0;
}
