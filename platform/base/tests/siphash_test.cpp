#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SipHash, ReferenceVectors) {
  // SipHash-2-4 reference vector: key 00..0f, message 00..0e.
  unsigned char msg[15];
  for (int i = 0; i < 15; ++i) msg[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(base::siphash24(msg, 15, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull), 0xa129ca6149be45e5ull);
  // SipHash-1-3 with a zero key, from CPython's bytes hash (3.11 and later,
  // sys.hash_info.algorithm == "siphash13"; a zero seed is a zero key):
  //   PYTHONHASHSEED=0 python3 -c 'print(hex(hash(b"abc") % 2**64))'
  struct Case {
    std::string bytes;
    uint64_t hash;
  };
  std::string seq8, seq15, seq16;
  for (int i = 0; i < 16; ++i) {
    if (i < 8) seq8.push_back(static_cast<char>(i));
    if (i < 15) seq15.push_back(static_cast<char>(i));
    seq16.push_back(static_cast<char>(i));
  }
  const Case cases[] = {
      {"a", 0x407448d2b89b1813ull},
      {"abc", 0xc03bc3a0042630f2ull},
      {seq8, 0xead411e67ebe2eeaull},
      {seq15, 0xf30eb725bb91c9eaull},
      {seq16, 0x8972188433a5c5b7ull},
  };
  for (const Case& c : cases) EXPECT_EQ(base::siphash13(c.bytes.data(), c.bytes.size()), c.hash) << c.bytes.size();
}

}  // namespace
