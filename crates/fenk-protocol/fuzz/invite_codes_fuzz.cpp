// Invite codes and identifier texts.
#include <cstdint>
#include <string_view>

#include "fenk_protocol/entity/invite.hpp"
#include "fenk_protocol/entity/primitives/snowflake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view carries no terminator and may hold zero bytes, so the decoders must rely on its
  // length. Results are dropped: only a crash fails the run.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace fenk_protocol::entity;
  (void)invite::InviteCode::decode(text);
  (void)primitives::snowflake::code_from_base32(text);
  (void)primitives::snowflake::SnowflakeId::parse_base32(text);
  return 0;
}
