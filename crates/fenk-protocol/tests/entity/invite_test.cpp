/*
 * Builds invite codes from known server ids and bodies, then checks what InviteCode::decode
 * accepts and refuses. Each test gets a valid code from issue, which uses the library's own
 * invite_check and base-32 alphabet, and alters copies of it. Faults of length, alphabet or
 * padding must be reported as InvalidLayout, while a wrong character in the data is left to the
 * check to catch.
 */
#include "fenk_protocol/entity/invite.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "fenk_protocol/entity/primitives/snowflake.hpp"

namespace fenk_protocol::entity::invite {
namespace {

// Issues a code the way the service does: payload with its check, as base-32.
std::string issue(std::uint64_t server_id, std::uint8_t body_seed) {
  std::array<std::uint8_t, 42> payload{};
  for (int i = 0; i < 8; ++i) payload[i] = static_cast<std::uint8_t>(server_id >> (56 - 8 * i));
  for (int i = 0; i < 32; ++i) payload[8 + i] = static_cast<std::uint8_t>(body_seed + i);
  const auto check = invite_check(std::span<const std::uint8_t, 40>(payload.data(), 40));
  payload[40] = check[0];
  payload[41] = check[1];
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  // At most 12 bits wait in acc at a time, 4 left over and 8 new, so older bits shifted out at the
  // top do no harm.
  for (auto b : payload) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(primitives::snowflake::ID_ALPHABET[(acc >> (bits - 5)) & 0x1f]);
      bits -= 5;
    }
  }
  // The 336 bits fill 67 characters and leave one over. It becomes the top bit of a 68th character
  // whose four low bits are zero padding, so a valid code ends in value 0 or 16.
  out.push_back(primitives::snowflake::ID_ALPHABET[(acc << (5 - bits)) & 0x1f]);
  return out;
}

TEST(InviteCode, DecodesIssuedCodesInAnyCase) {
  const auto code = issue(258, 7);
  ASSERT_EQ(code.size(), 68u);
  auto r = InviteCode::decode(code);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->server_id, 258u);  // bytes 00 .. 01 02 read big-endian
  EXPECT_EQ(r->body[0], 7);
  EXPECT_EQ(r->body[31], 7 + 31);
  std::string lower = code;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string mixed = code;
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = lower[i];
  EXPECT_EQ(InviteCode::decode(lower)->server_id, 258u);
  EXPECT_EQ(InviteCode::decode(mixed)->server_id, 258u);
  // The top 55 bits of 258 are zero, so the code opens with eleven '0' characters for 'O' to
  // replace.
  std::string aliases = code;
  for (auto& c : aliases) {
    if (c == '0') c = 'O';
    if (c == '1') c = 'l';
  }
  EXPECT_EQ(InviteCode::decode(aliases)->server_id, 258u);
}

TEST(InviteCode, RejectsEveryMalformedText) {
  const auto code = issue(0x0102030405060708, 1);
  auto with = [&](std::size_t at, char c) {
    std::string s = code;
    s[at] = c;
    return s;
  };
  const std::string bad[] = {
      code.substr(0, 67), code + "0", with(10, 'u'), with(10, '-'), with(10, ' '),
      code.substr(0, 66) + "\xc3\xa9",  // 68 bytes with a two-byte character
      with(67, '1'), with(67, 'h'),     // non-zero padding bits
  };
  for (const auto& s : bad) {
    auto r = InviteCode::decode(s);
    ASSERT_FALSE(r.ok()) << s;
    EXPECT_EQ(r.error(), ServiceErrorCode::InvalidLayout);
  }
}

TEST(InviteCode, OneMistypedCharacterFailsTheCheck) {
  const auto code = issue(99, 3);
  int accepted = 0;
  // The last character is left out: a '7' there would set padding bits and break the layout
  // whatever the check says.
  for (std::size_t i = 0; i < 67; ++i) {
    std::string s = code;
    s[i] = s[i] == '7' ? '8' : '7';
    accepted += InviteCode::decode(s).ok() ? 1 : 0;
  }
  // A 16-bit check lets about 1 in 65,536 changes through.
  EXPECT_LE(accepted, 1);
}

}  // namespace
}  // namespace fenk_protocol::entity::invite
