// Reading an asset under one root: the bytes, the failure text, and paths
// that would leave the root refused before any file is touched; a finished
// read recorded in the read state.

#include "vorla_framework/asset/source.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"

namespace vorla_framework::asset {
namespace {

TEST(ReadFromRoot, ReadsInsideTheRootAndRefusesEscapes) {
  const base::testing::TempDir dir("vorla-read-from-root");
  const std::filesystem::path base = dir.path();
  std::filesystem::create_directories(base / "root" / "models");
  std::ofstream(base / "root" / "models" / "a.bin", std::ios::binary) << "abc";
  std::ofstream(base / "secret.txt", std::ios::binary) << "secret";
  const std::filesystem::path root = base / "root";
  const std::string r = root.string();

  struct Row {
    std::string path;
    std::string error;  // empty: reads "abc"
  };
  const Row rows[] = {
      {"models/a.bin", ""},
      {"models/missing.bin", r + "/models/missing.bin: " + std::strerror(ENOENT)},
      {"../secret.txt", r + "/../secret.txt: path escapes the asset root"},
      {"models/../../secret.txt", r + "/models/../../secret.txt: path escapes the asset root"},
      {(base / "secret.txt").string(), (base / "secret.txt").string() + ": path escapes the asset root"},
      {"models/..", r + "/models/..: path escapes the asset root"},
      {"models", r + "/models: " + std::strerror(EISDIR)},
      {"out/secret.txt", r + "/out/secret.txt: path escapes the asset root"},
      {"inside/a.bin", ""},
  };
  // Links inside the root: one leading out of it, one to a folder within.
  std::filesystem::create_directory_symlink(base, root / "out");
  std::filesystem::create_directory_symlink(root / "models", root / "inside");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto got = read_from_root(root, row.path);
    if (row.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(std::string(got->begin(), got->end()), "abc");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), row.error);
    }
  }
}

TEST(FinishSourceRead, RecordsTheSizeAndSharesTheBytes) {
  SourceReadState state;
  EXPECT_EQ(state.counts().total, std::nullopt);
  EXPECT_EQ(state.counts().loaded, 0u);
  // In sequence on one state: each finished read sets both counts to its
  // own size, an empty read to zero.
  const std::vector<uint8_t> reads[] = {{1, 2, 3}, {}, {7}};
  for (const std::vector<uint8_t>& bytes : reads) {
    SCOPED_TRACE(bytes.size());
    const SharedBytes shared = finish_source_read(state, bytes);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(*shared, bytes);
    EXPECT_EQ(state.counts().total, std::optional<uint64_t>(bytes.size()));
    EXPECT_EQ(state.counts().loaded, bytes.size());
  }
}

}  // namespace
}  // namespace vorla_framework::asset
