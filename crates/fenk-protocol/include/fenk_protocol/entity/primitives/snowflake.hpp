#pragma once
// SnowflakeId: 64-bit identifiers that carry their creation time.
//   bits 63..22  milliseconds since 2024-01-01T00:00:00Z (42 bits)
//   bits 21..12  node identifier (low 10 bits of the process's worker id)
//   bits 11..0   sequence
// and their texts: 13 upper-case Crockford base-32 characters for ids, 26
// lower-case characters for 16-byte codes.
//
// Generation is unique and increasing within a process: when 4,096 ids were
// taken in one millisecond, or the clock went back, the generator borrows the
// next millisecond instead of repeating an id.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fenk_protocol/entity/primitives/bytes.hpp"
#include "fenk_protocol/error.hpp"

#include <fmt/core.h>

namespace fenk_protocol::entity::primitives::snowflake {

// Unix time in milliseconds of 2024-01-01T00:00:00Z.
inline constexpr std::uint64_t EPOCH_MS = 1'704'067'200'000ULL;
inline constexpr std::string_view ID_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::string_view CODE_ALPHABET = "0123456789abcdefghjkmnpqrstvwxyz";

// The value of one Crockford character (either case, o/O for 0, i/I/l/L for
// 1), or -1 for any other byte.
int crockford_value(char c) noexcept;

class SnowflakeId {
 public:
  constexpr SnowflakeId() noexcept = default;
  constexpr explicit SnowflakeId(std::uint64_t value) noexcept : value_(value) {}

  constexpr std::uint64_t value() const noexcept { return value_; }
  constexpr std::uint64_t time_ms() const noexcept { return value_ >> 22; }
  constexpr std::uint16_t node() const noexcept { return static_cast<std::uint16_t>((value_ >> 12) & 0x3ff); }
  constexpr std::uint16_t sequence() const noexcept { return static_cast<std::uint16_t>(value_ & 0xfff); }
  friend constexpr auto operator<=>(SnowflakeId, SnowflakeId) = default;

  // Sets the process-wide node identifier (its low 10 bits are used).
  static void set_worker_id(std::uint16_t id) noexcept;
  // A new identifier. Without a node identifier, reads WORKER_ID once; a
  // missing or invalid value stops the program (configuration error).
  static SnowflakeId generate();

  // Always 13 characters.
  std::string to_base32() const;
  // Exactly 13 characters of the alphabet (either case, O/I/L aliases).
  static base::Result<SnowflakeId, ServiceErrorCode> parse_base32(std::string_view text) noexcept;

  // "SnowflakeId(<decimal>)".
  std::string debug_text() const;

 private:
  std::uint64_t value_ = 0;
};

// The generator behind SnowflakeId::generate, with the clock passed in so
// that tests can drive it.
class Generator {
 public:
  // `now_unix_ms`: the wall clock in Unix milliseconds.
  SnowflakeId next(std::uint64_t now_unix_ms, std::uint16_t node) noexcept;

 private:
  std::mutex mutex_;
  std::uint64_t last_ms_ = 0;
  // Counts every generation and wraps; its low 12 bits are the sequence.
  std::uint16_t sequence_ = 0;
  // Ids drawn in last_ms_.
  std::uint32_t drawn_ = 0;
  bool started_ = false;
};

// WORKER_ID's text as a u16: an optional leading "+", then decimal digits
// only, at most 65,535.
std::optional<std::uint16_t> parse_worker_id(std::string_view text) noexcept;

// 16 bytes as 26 lower-case characters, most significant bit first, the last
// character padded with two zero bits.
std::string code_to_base32(std::span<const Byte, 16> code);
// The reverse (platform invite codes): leading and trailing White_Space are
// removed; exactly 26 characters, the last two bits zero.
base::Result<std::array<Byte, 16>, ServiceErrorCode> code_from_base32(std::string_view text) noexcept;

// Names the other modules use for the same operations.
inline std::string id128_to_base32(std::span<const Byte, 16> code) { return code_to_base32(code); }
inline base::Result<std::array<Byte, 16>, ServiceErrorCode> parse_platform_invite_code(
    std::string_view text) noexcept {
  return code_from_base32(text);
}

}  // namespace fenk_protocol::entity::primitives::snowflake

namespace fenk_protocol::entity::primitives {
using snowflake::SnowflakeId;
}

// Display form: the decimal value.
template <>
struct fmt::formatter<fenk_protocol::entity::primitives::snowflake::SnowflakeId>
    : fmt::formatter<std::uint64_t> {
  fmt::format_context::iterator format(fenk_protocol::entity::primitives::snowflake::SnowflakeId id,
                                       fmt::format_context& ctx) const;
};
