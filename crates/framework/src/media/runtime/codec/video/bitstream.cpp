#include "vorla_framework/media/runtime/codec/video/bitstream.hpp"

#include <algorithm>

namespace vorla_framework::media::runtime::codec::video {

namespace detail {

std::optional<std::size_t> find_unit_start(Bytes data, std::size_t from) {
  const std::size_t n = data.size();
  for (std::size_t s = from; s + 2 < n; ++s) {
    if (data[s] != 0 || data[s + 1] != 0) continue;
    if (data[s + 2] == 1) return s + 3;
    if (data[s + 2] == 0 && s + 3 < n && data[s + 3] == 1) return s + 4;
  }
  return std::nullopt;
}

std::size_t find_unit_end(Bytes data, std::size_t from) {
  const std::size_t n = data.size();
  for (std::size_t j = from; j + 2 < n; ++j) {
    if (data[j] != 0 || data[j + 1] != 0) continue;
    if (data[j + 2] == 1) return j;
    if (data[j + 2] == 0 && j + 3 < n && data[j + 3] == 1) return j;
  }
  return n;
}

}  // namespace detail

std::optional<Bytes> AnnexBSplitter::next() {
  for (;;) {
    const auto start = detail::find_unit_start(data_, pos_);
    if (!start) return std::nullopt;
    if (*start >= data_.size() && empty_ == EmptyUnit::Yields) {
      pos_ = data_.size();
      return std::nullopt;
    }
    const std::size_t end = detail::find_unit_end(data_, *start);
    pos_ = end;
    if (end > *start || empty_ == EmptyUnit::Yields) return data_.subspan(*start, end - *start);
    if (empty_ == EmptyUnit::Ends) return std::nullopt;
  }
}

std::vector<std::uint8_t> unescape_rbsp(Bytes data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  std::size_t i = 0;
  while (i < data.size()) {
    if (data[i] == 0 && i + 2 < data.size() && data[i + 1] == 0 && data[i + 2] == 3) {
      out.push_back(0);
      out.push_back(0);
      i += 3;
      continue;
    }
    out.push_back(data[i]);
    ++i;
  }
  return out;
}

bool picture_size_allowed(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE &&
         std::uint64_t{width} * height <= MAX_PICTURE_SAMPLES;
}

}  // namespace vorla_framework::media::runtime::codec::video
