// The KTX2 reader against files whose level index points outside them: the
// check comes before any reservation, so a file of a hundred bytes costs no
// more than its own size.

#include "image_codec/ktx2.hpp"

#include <gmock/gmock.h>

#include <cstring>

#include "address_space.hpp"

namespace image_codec {
namespace {

using ::testing::HasSubstr;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// 105 bytes: an 80-byte header of a 16384 x 8192 RGBA8 picture with one
// level, its index entry (offset 104, the level's 512 MiB), and one byte.
std::vector<uint8_t> claiming_file() {
  static constexpr uint8_t ID[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> b(105);
  std::memcpy(b.data(), ID, sizeof ID);
  put32(b, 12, 37);  // VK_FORMAT_R8G8B8A8_UNORM
  put32(b, 16, 1);   // type size
  put32(b, 20, 16'384);
  put32(b, 24, 8'192);
  put32(b, 36, 1);  // faces
  put32(b, 40, 1);  // levels
  put64(b, 80, 104);
  put64(b, 88, 512ull << 20);
  put64(b, 96, 512ull << 20);
  return b;
}

TEST(Ktx2, LevelsOutsideTheFileAreRefusedBeforeReserving) {
  const std::vector<uint8_t> file = claiming_file();
  const auto refused_with = [&](const char* text) {
    auto image = load_ktx2(file, 0);
    return !image && image.error().find(text) != std::string::npos;
  };
  EXPECT_TRUE(refused_with("level 0 lies outside the file"));
  // The same answer with 64 MiB of address space to spare, an eighth of what
  // the header claims.
  EXPECT_TRUE(testing::within_address_space(64ull << 20, [&] { return refused_with("lies outside the file"); }));

  // A second level outside the file is found before the first is copied.
  std::vector<uint8_t> two = file;
  put32(two, 20, 2);
  put32(two, 24, 2);
  put32(two, 40, 2);
  two.resize(80 + 2 * 24 + 16);
  put64(two, 80, 80 + 48);
  put64(two, 88, 16);
  put64(two, 104, 1u << 20);
  put64(two, 112, 4);
  auto image = load_ktx2(two, 0);
  ASSERT_FALSE(image);
  EXPECT_THAT(image.error(), HasSubstr("level 1 lies outside the file"));
}

}  // namespace
}  // namespace image_codec
