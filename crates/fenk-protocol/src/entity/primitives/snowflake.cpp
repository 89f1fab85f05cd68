/*
 * Creates 64-bit ids from a millisecond clock, a node number and a counter, and converts them and
 * 16-byte codes to and from base32 text. Generation resolves the node number first, then reads the
 * wall clock and passes both to one shared generator, whose lock orders concurrent callers. Both
 * text decoders map characters through the same lookup, so they accept the same look-alike letters
 * in either case.
 */
#include "fenk_protocol/entity/primitives/snowflake.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/check.hpp"
#include "base/utf8.hpp"

namespace fenk_protocol::entity::primitives::snowflake {

namespace {

// 0xffffffff while no node identifier is set.
std::atomic<std::uint32_t> g_worker_id{0xffffffffu};
Generator g_generator;

// The environment is read only while no identifier is stored; a missing or unparsable value fails
// hard. The unset marker lies above the 16-bit range, so no real identifier can equal it.
std::uint16_t worker_id() {
  std::uint32_t id = g_worker_id.load(std::memory_order_acquire);
  if (id != 0xffffffffu) return static_cast<std::uint16_t>(id);
  const char* env = std::getenv("WORKER_ID");
  if (env == nullptr || !base::utf8::valid(env)) {
    base::fatal("WORKER_ID env must be set (or call SnowflakeId::set_worker_id)");
  }
  auto parsed = parse_worker_id(env);
  QUON_CHECK(parsed.has_value(), "WORKER_ID must be a valid u16");
  std::uint32_t expected = 0xffffffffu;
  // A concurrent set_worker_id wins over the environment.
  g_worker_id.compare_exchange_strong(expected, *parsed, std::memory_order_acq_rel);
  // Reload instead of returning the parsed value, so that an identifier stored concurrently is the
  // one used.
  return static_cast<std::uint16_t>(g_worker_id.load(std::memory_order_acquire));
}

}  // namespace

// Look-alikes are resolved before the alphabet lookup: o reads as 0, i and l as 1. A character
// outside the alphabet gives -1.
int crockford_value(char c) noexcept {
  switch (c) {
    case 'o': case 'O': return 0;
    case 'i': case 'I': case 'l': case 'L': return 1;
    default: break;
  }
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return -1;
  const auto pos = ID_ALPHABET.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

std::optional<std::uint16_t> parse_worker_id(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit means v is at most 655,359 here, so it cannot wrap however long the
    // text is.
    if (v > 0xffff) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

void SnowflakeId::set_worker_id(std::uint16_t id) noexcept {
  g_worker_id.store(id, std::memory_order_release);
}

SnowflakeId SnowflakeId::generate() {
  const std::uint16_t node = worker_id();
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return g_generator.next(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), node);
}

SnowflakeId Generator::next(std::uint64_t now_unix_ms, std::uint16_t node) noexcept {
  std::uint64_t ms = now_unix_ms > EPOCH_MS ? now_unix_ms - EPOCH_MS : 0;
  std::lock_guard lock(mutex_);
  // The clock is read before the lock is taken, so a thread may arrive with an older time than the
  // last one issued. The flag keeps a first id at millisecond 0 from counting as a repeat.
  if (started_ && ms <= last_ms_) {
    // Same millisecond, or the clock went back: stay on the last one, and
    // borrow the next millisecond once 4,096 ids were drawn in it (4,096
    // consecutive counter values never repeat their low 12 bits).
    ms = last_ms_;
    if (++drawn_ > 0x1000) {
      ++ms;
      drawn_ = 1;
    }
  } else {
    drawn_ = 1;
  }
  started_ = true;
  last_ms_ = ms;
  // The sequence counts every generation; a new millisecond does not reset it.
  const std::uint16_t sequence = sequence_++;
  // From the top: 42 bits of time, 10 of node, 12 of sequence. Time 1, node 2 and sequence 3 give
  // 4194304 + 8192 + 3 = 4202499.
  const std::uint64_t value = ((ms & ((1ULL << 42) - 1)) << 22) |
                              (static_cast<std::uint64_t>(node & 0x3ff) << 12) | (sequence & 0xfffu);
  return SnowflakeId(value);
}

std::string SnowflakeId::to_base32() const {
  std::string out(13, '0');
  // Twelve characters of five bits cover 60 bits, which leaves four for the first one.
  out[0] = ID_ALPHABET[(value_ >> 60) & 0xf];
  for (int i = 0; i < 12; ++i) out[1 + i] = ID_ALPHABET[(value_ >> (55 - 5 * i)) & 0x1f];
  return out;
}

base::Result<SnowflakeId, ServiceErrorCode> SnowflakeId::parse_base32(std::string_view text) noexcept {
  if (text.size() != 13) return base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
  std::uint64_t acc = 0;
  for (std::size_t i = 0; i < 13; ++i) {
    const int v = crockford_value(text[i]);
    if (v < 0) return base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
    // The first character's bits above 64 fall off (shift 60).
    acc |= static_cast<std::uint64_t>(v) << (60 - 5 * i);
  }
  return SnowflakeId(acc);
}

std::string SnowflakeId::debug_text() const { return fmt::format("SnowflakeId({})", value_); }

std::string code_to_base32(std::span<const Byte, 16> code) {
  std::string out;
  out.reserve(26);
  std::uint32_t acc = 0;
  int bits = 0;
  for (Byte b : code) {
    // At most 4 bits are still pending here, so 12 are live and older ones may shift out of acc.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(CODE_ALPHABET[(acc >> (bits - 5)) & 0x1f]);
      bits -= 5;
    }
  }
  // 3 bits remain: pad with two zero bits.
  out.push_back(CODE_ALPHABET[(acc << (5 - bits)) & 0x1f]);
  return out;
}

base::Result<std::array<Byte, 16>, ServiceErrorCode> code_from_base32(std::string_view text) noexcept {
  const auto invalid = base::Err{ServiceErrorCode(ServiceErrorCode::InvalidLayout)};
  text = base::utf8::trim_white_space(text);
  if (text.size() != 26) return invalid;
  std::array<Byte, 16> out{};
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t n = 0;
  for (char c : text) {
    const int v = crockford_value(c);
    if (v < 0) return invalid;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out[n++] = static_cast<Byte>(acc >> (bits - 8));
      bits -= 8;
    }
  }
  // 26 characters carry 130 bits, two more than the code. Those two must be zero padding: a last
  // character of value 20 (10100) passes, 21 (10101) does not.
  if ((acc & ((1u << bits) - 1)) != 0) return invalid;
  return out;
}

}  // namespace fenk_protocol::entity::primitives::snowflake

fmt::format_context::iterator fmt::formatter<fenk_protocol::entity::primitives::snowflake::SnowflakeId>::format(
    fenk_protocol::entity::primitives::snowflake::SnowflakeId id, fmt::format_context& ctx) const {
  return fmt::formatter<std::uint64_t>::format(id.value(), ctx);
}
