#pragma once
// What the H.264 and H.265 stream readers share (h264/bitstream and
// h265/bitstream) and the recorder: the Annex B unit splitter, emulation-prevention
// removal, an MSB-first bit reader with Exp-Golomb codes, and the picture
// size limits every decoder holds a peer's parameter sets to.
//
// All of it works on borrowed input. A read past the end or an Exp-Golomb
// code with too many leading zeros is an absent result; nothing logs,
// nothing throws, nothing reads out of bounds.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorla_framework::media::runtime::codec::video {

using Bytes = std::span<const std::uint8_t>;

namespace detail {

// Finds the next start code (00 00 01 or 00 00 00 01) at or after `from`.
// Returns the index of the first byte after it, or nothing.
std::optional<std::size_t> find_unit_start(Bytes data, std::size_t from);
// Index of the first start code at or after `from`, or data.size().
std::size_t find_unit_end(Bytes data, std::size_t from);

}  // namespace detail

// What a splitter does at an empty unit (two start codes in a row, or a start
// code that ends the data).
enum class EmptyUnit {
  Ends,     // the stream ends there (the H.264 readers)
  Yields,   // the empty unit is returned; a start code that ends the data ends
            // the stream (the HEVC readers)
  Skipped,  // it is passed over and splitting goes on (the recorder)
};

// Splits Annex B data (3- and 4-byte start codes) into NAL units without
// their start codes. Bytes before the first start code are skipped. Borrows
// `data`; allocates nothing.
class AnnexBSplitter {
 public:
  AnnexBSplitter(Bytes data, EmptyUnit empty) : data_(data), empty_(empty) {}
  std::optional<Bytes> next();

 private:
  Bytes data_;
  EmptyUnit empty_;
  std::size_t pos_ = 0;
};

// Removes emulation-prevention bytes: 00 00 03 becomes 00 00.
std::vector<std::uint8_t> unescape_rbsp(Bytes data);

// MSB-first bit reader. `MaxZeros` is the largest number of leading zero
// bits an Exp-Golomb code may have (32 for H.264, 31 for H.265).
template <unsigned MaxZeros>
class BitReader {
 public:
  explicit BitReader(Bytes data) : data_(data) {}

  std::optional<std::uint8_t> read_bit() {
    if (byte_ >= data_.size()) return std::nullopt;
    const std::uint8_t bit = (data_[byte_] >> (7 - bit_)) & 1u;
    if (++bit_ == 8) {
      bit_ = 0;
      ++byte_;
    }
    return bit;
  }

  // n bits (n <= 64), first read most significant; n = 0 gives 0.
  std::optional<std::uint64_t> read_bits(std::uint8_t n) {
    if (n > 64) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint8_t i = 0; i < n; ++i) {
      const auto b = read_bit();
      if (!b) return std::nullopt;
      v = (v << 1) | *b;
    }
    return v;
  }

  bool skip_bits(std::uint64_t n) {
    const std::uint64_t left = remaining_bits();
    if (n > left) {
      byte_ = data_.size();
      bit_ = 0;
      return false;
    }
    const std::uint64_t pos = byte_ * 8 + bit_ + n;
    byte_ = static_cast<std::size_t>(pos / 8);
    bit_ = static_cast<unsigned>(pos % 8);
    return true;
  }

  std::optional<std::uint64_t> read_ue() {
    unsigned zeros = 0;
    for (;;) {
      const auto b = read_bit();
      if (!b) return std::nullopt;
      if (*b == 1) break;
      if (++zeros > MaxZeros) return std::nullopt;
    }
    if (zeros == 0) return 0;
    const auto suffix = read_bits(static_cast<std::uint8_t>(zeros));
    if (!suffix) return std::nullopt;
    // zeros <= 32, so 2^zeros - 1 + suffix fits in 64 bits.
    return ((std::uint64_t{1} << zeros) - 1) + *suffix;
  }

  // Signed Exp-Golomb: k odd -> (k + 1) / 2, k even -> -k / 2.
  std::optional<std::int64_t> read_se() {
    const auto k = read_ue();
    if (!k) return std::nullopt;
    if (*k & 1u) return static_cast<std::int64_t>((*k + 1) / 2);
    return -static_cast<std::int64_t>(*k / 2);
  }

  bool skip_ue() { return read_ue().has_value(); }

  std::uint64_t remaining_bits() const {
    if (byte_ >= data_.size()) return 0;
    return (data_.size() - byte_) * 8 - bit_;
  }
  bool at_end() const { return byte_ >= data_.size(); }

 private:
  Bytes data_;
  std::size_t byte_ = 0;
  unsigned bit_ = 0;
};

// Picture sizes a peer's parameter set may announce: each side 1..8192 and
// at most 35,651,584 luma samples (the largest picture of the top levels of
// both standards). Larger sizes are refused before any buffer is sized.
inline constexpr std::uint32_t MAX_PICTURE_SIDE = 8192;
inline constexpr std::uint64_t MAX_PICTURE_SAMPLES = 35'651'584;
bool picture_size_allowed(std::uint32_t width, std::uint32_t height);

}  // namespace vorla_framework::media::runtime::codec::video
