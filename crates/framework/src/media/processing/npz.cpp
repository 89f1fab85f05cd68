// NumPy weight archive reader. Every read goes through `Reader`, which checks
// the buffer's bounds first; every payload is checked against its shape before
// it is exposed.

#include "vorla_framework/media/processing/npz.hpp"

#include <fmt/format.h>

#include <bit>
#include <limits>
#include <optional>

#include "base/bytes.hpp"
#include "base/utf8.hpp"

namespace vorla_framework::media::processing::npz {
namespace {

using Bytes = std::span<const std::uint8_t>;
using base::bytes::read_le;

// The signatures are compared as little-endian integers: the file bytes 50 4B 05 06 read back as
// 0x06054B50.
constexpr std::uint32_t kEocdSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kCentralRecordSize = 46;  // before its name, extra field and comment
constexpr std::size_t kMaxEocdSearch = 65557;  // 22-byte record + 65535-byte comment

// Gives a view of the same bytes without copying or validating them, which is why the callers here
// pass the result through `to_valid_lossy` before using it as a name or header.
std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

base::Err<NpzError> error(NpzError::Kind kind, std::string message) {
  return base::Err{NpzError{kind, std::move(message)}};
}

// The offset counts from the start of the span being read: the whole archive in `parse`, but one
// entry's own payload in `read_npy`.
base::Err<NpzError> truncated_at(std::uint64_t offset) {
  return error(NpzError::Kind::malformed, fmt::format("npz: truncated at byte {}", offset));
}

// Length in bytes of the Unicode white-space code point at `s[i]`, or 0.
std::size_t whitespace_len(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto d = base::utf8::decode_first(s.substr(i));
  return d && base::utf8::is_white_space(d->code_point) ? d->length : 0;
}

// Ends at the latest at `s.size()`, where `whitespace_len` gives 0. The result can therefore equal
// the size, and callers must test it before indexing.
std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (std::size_t n = whitespace_len(s, i)) i += n;
  return i;
}

// Accepts decimal digits with one optional leading '+'. An empty field, a sign with no digits, a
// minus or any other character gives nullopt.
std::optional<std::uint64_t> parse_dim(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : field) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(ch - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum and passes, while 6
    // makes the limit one smaller and is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Quotes a name for the entry list in `get`'s error, so that control characters stay visible on
// one line.
std::string escape_name(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Where `char` is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test.
    // The unsigned copy lets UTF-8 sequences through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

struct Header {
  std::vector<std::uint64_t> shape;
};

// Reads the ".npy" payload of one entry; returns the data view.
base::Result<NpzEntry, NpzError> read_npy(std::string name, Bytes payload) {
  // Captures `name` by reference, so `name` may be moved from only in the final return; moving it
  // earlier would blank it in later messages.
  const auto fail = [&](std::string_view what, NpzError::Kind kind = NpzError::Kind::malformed) {
    return error(kind, fmt::format("npz entry '{}': {}", name, what));
  };
  // Six magic bytes and two version bytes are read below without further checks, so this test must
  // come first.
  if (payload.size() < 8) return fail("truncated npy magic");
  static constexpr std::uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  if (std::memcmp(payload.data(), kMagic, 6) != 0) return fail("bad npy magic");
  const std::uint8_t major = payload[6];
  std::uint64_t header_len = 0, header_start = 0;
  // Version 1 stores the header length in two bytes, versions 2 and 3 in four, which moves the
  // header text from byte 10 to byte 12.
  if (major == 1) {
    auto v = read_le<std::uint16_t>(payload, 8);
    if (!v) return truncated_at(8);
    header_len = *v;
    header_start = 10;
  } else if (major == 2 || major == 3) {
    auto v = read_le<std::uint32_t>(payload, 8);
    if (!v) return truncated_at(8);
    header_len = *v;
    header_start = 12;
  } else {
    return fail(fmt::format("unsupported npy version {}", major), NpzError::Kind::unsupported);
  }
  // The sum is 64-bit and cannot wrap. A version 1 header of 118 bytes ends at 128, where the data
  // begins; a payload of exactly 128 bytes passes here and is left to the size check below.
  if (header_start + header_len > payload.size()) return fail("truncated npy header");
  // Replacing invalid bytes can change the text's length, so positions in `h` must not be used to
  // index `payload`. The data offset comes from `header_start + header_len` instead.
  const std::string header = base::utf8::to_valid_lossy(as_text(payload.subspan(header_start, header_len)));
  const std::string_view h = header;

  // descr
  {
    // The header is a Python dict literal, searched for the key's text rather than parsed. Key
    // order does not matter, but the colon must directly follow the closing quote. The 8 added
    // below is the length of the searched text.
    const auto key = h.find("'descr':");
    if (key == std::string_view::npos) return fail("npy header has no 'descr'");
    std::size_t i = skip_ws(h, key + 8);
    if (i >= h.size() || h[i] != '\'') return fail("npy header has no 'descr'");
    const auto close = h.find('\'', i + 1);
    if (close == std::string_view::npos) return fail("npy header has no 'descr'");
    const auto dtype = h.substr(i + 1, close - i - 1);
    if (dtype != "<f4") {
      return fail(fmt::format("dtype '{}', only little-endian f32 ('<f4') is supported", dtype),
                  NpzError::Kind::unsupported);
    }
  }
  // fortran_order
  {
    const auto key = h.find("'fortran_order':");
    bool is_false = false;
    if (key != std::string_view::npos) {
      std::size_t i = skip_ws(h, key + 16);
      std::size_t j = i;
      while (j < h.size() && ((h[j] >= 'a' && h[j] <= 'z') || (h[j] >= 'A' && h[j] <= 'Z') ||
                              (h[j] >= '0' && h[j] <= '9'))) {
        ++j;
      }
      // Compares the whole alphanumeric run, so "False," matches and "Falsey" does not. A missing
      // key leaves `is_false` unset and is refused just like True.
      is_false = h.substr(i, j - i) == "False";
    }
    if (!is_false) {
      return fail("fortran-order arrays are not supported (save C-contiguous)", NpzError::Kind::unsupported);
    }
  }
  // shape
  std::vector<std::uint64_t> shape;
  {
    const auto no_shape = [&] { return fail("npy header has no parsable 'shape'"); };
    const auto key = h.find("'shape':");
    if (key == std::string_view::npos) return no_shape();
    std::size_t i = skip_ws(h, key + 8);
    if (i >= h.size() || h[i] != '(') return no_shape();
    const auto close = h.find(')', i + 1);
    if (close == std::string_view::npos) return no_shape();
    std::string_view body = h.substr(i + 1, close - i - 1);
    // Splits at commas and skips blank fields, which handles Python's tuple forms: "(3,)" gives
    // [3], "(2, 3)" gives [2, 3], and "()" gives an empty shape.
    while (true) {
      const auto comma = body.find(',');
      const auto field = base::utf8::trim_white_space(body.substr(0, comma));
      if (!field.empty()) {
        auto dim = parse_dim(field);
        if (!dim) return no_shape();
        shape.push_back(*dim);
      }
      if (comma == std::string_view::npos) break;
      body.remove_prefix(comma + 1);
    }
  }
  // Starts at the four bytes of one f32, so an empty shape, a scalar, needs 4 bytes, and [2, 3]
  // needs 24.
  std::uint64_t needed = 4;
  for (std::uint64_t d : shape) {
    // The zero test avoids dividing by zero. Once a zero dimension makes `needed` 0, later
    // dimensions cannot overflow it, but large ones standing before the zero still can.
    if (d != 0 && needed > std::numeric_limits<std::uint64_t>::max() / d) {
      return fail(fmt::format("shape {} overflows", format_shape(shape)));
    }
    needed *= d;
  }
  // Cannot wrap below zero, because the header was already shown to end inside the payload.
  const std::uint64_t data_len = payload.size() - header_start - header_len;
  if (data_len != needed) {
    return fail(fmt::format("payload is {} bytes, shape {} needs {}", data_len, format_shape(shape), needed));
  }
  // The entry keeps a subspan of the caller's buffer, not a copy, so that buffer must outlive the
  // entry.
  return NpzEntry{std::move(name), std::move(shape), payload.subspan(header_start + header_len)};
}

}  // namespace

std::string format_shape(std::span<const std::uint64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// The division rounds down, so a trailing partial value is ignored and no load passes the end: 10
// bytes give two floats. Entries from `read_npy` hold a multiple of four bytes.
std::vector<float> read_f32_le(std::span<const std::uint8_t> payload) {
  std::vector<float> out(payload.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = std::bit_cast<float>(base::bytes::load_le<std::uint32_t>(payload.data() + 4 * i));
  }
  return out;
}

// Finds the end record, walks the central directory it points to, and follows each record to its
// local header and payload. The first bad or unsupported entry fails the whole parse, so a
// returned archive has had every listed entry checked.
base::Result<NpzArchive, NpzError> NpzArchive::parse(Bytes b) {
  const std::uint64_t len = b.size();
  // Also keeps `len - kEocdSize` below from wrapping.
  if (len < kEocdSize) {
    return error(NpzError::Kind::not_an_archive, fmt::format("npz: {} bytes is not a zip archive", len));
  }

  std::optional<std::uint64_t> eocd;
  // Never above the starting position, since the search window is at least one record long. The
  // loop can therefore stop on equality before `p` would wrap below zero.
  const std::uint64_t lowest = len - std::min<std::uint64_t>(len, kMaxEocdSearch);
  for (std::uint64_t p = len - kEocdSize;; --p) {
    // The signature bytes may also occur by chance in data or in the comment. A match counts only
    // if its comment length reaches exactly to the end of the file: in a 122-byte archive, a
    // record at 90 must claim a 10-byte comment.
    if (read_le<std::uint32_t>(b, p) == kEocdSignature && read_le<std::uint16_t>(b, p + 20) == len - (p + kEocdSize)) {
      eocd = p;
      break;
    }
    if (p == lowest) break;
  }
  if (!eocd) {
    return error(NpzError::Kind::not_an_archive, "npz: no end-of-central-directory record (not a zip archive)");
  }

  // Dereferenced without a test because the search leaves 22 bytes at `*eocd`, and both reads end
  // within them.
  const std::uint16_t count = *read_le<std::uint16_t>(b, *eocd + 10);
  const std::uint32_t cd_offset = *read_le<std::uint32_t>(b, *eocd + 16);
  // All-ones values are zip64's markers for a number kept in another record, so they must not be
  // used as a count or offset.
  if (count == 0xFFFF || cd_offset == 0xFFFFFFFF) {
    return error(NpzError::Kind::unsupported, "npz: zip64 archives are not supported");
  }

  // The count is the archive's own claim: reserve no more entries than the
  // bytes from the directory to the end can hold, 46 bytes per record.
  const std::uint64_t directory_bytes = len - std::min<std::uint64_t>(cd_offset, len);
  NpzArchive archive;
  archive.entries_.reserve(std::min<std::uint64_t>(count, directory_bytes / kCentralRecordSize));
  std::uint64_t m = cd_offset;
  for (std::uint32_t e = 0; e < count; ++e) {
    auto sig = read_le<std::uint32_t>(b, m);
    if (!sig) return truncated_at(m);
    if (*sig != kCentralSignature) {
      return error(NpzError::Kind::malformed, fmt::format("npz: bad central-directory signature at {}", m));
    }
    std::uint32_t fields[8];
    // The order of offsets here must match the unpacking into `flags` through `local` below, and
    // `kWide` marks the four-byte ones.
    static constexpr std::uint64_t kOffsets[8] = {8, 10, 20, 24, 28, 30, 32, 42};
    static constexpr bool kWide[8] = {false, false, true, true, false, false, false, true};
    for (int f = 0; f < 8; ++f) {
      if (kWide[f]) {
        auto v = read_le<std::uint32_t>(b, m + kOffsets[f]);
        if (!v) return truncated_at(m + kOffsets[f]);
        fields[f] = *v;
      } else {
        auto v = read_le<std::uint16_t>(b, m + kOffsets[f]);
        if (!v) return truncated_at(m + kOffsets[f]);
        fields[f] = *v;
      }
    }
    const std::uint32_t flags = fields[0], method = fields[1], csize = fields[2], usize = fields[3];
    const std::uint32_t name_len = fields[4], extra_len = fields[5], comment_len = fields[6], local = fields[7];
    if (m + kCentralRecordSize + name_len > len) {
      return error(NpzError::Kind::malformed, fmt::format("npz: truncated entry name at {}", m));
    }
    std::string name = base::utf8::to_valid_lossy(as_text(b.subspan(m + kCentralRecordSize, name_len)));
    // `np.savez` adds this suffix to array names, so "conv1.npy" is looked up as "conv1".
    if (name.size() >= 4 && name.ends_with(".npy")) name.resize(name.size() - 4);

    const auto fail = [&](std::string_view what, NpzError::Kind kind = NpzError::Kind::malformed) {
      return error(kind, fmt::format("npz entry '{}': {}", name, what));
    };
    if (flags & 1u) return fail("encrypted entries are not supported", NpzError::Kind::unsupported);
    if (method != 0) {
      return fail(fmt::format(
          "compression method {} (only STORED is supported \u2014 re-save the archive with np.savez, "
          "not np.savez_compressed)",
          method),
          NpzError::Kind::unsupported);
    }
    if (csize == 0xFFFFFFFF || usize == 0xFFFFFFFF || local == 0xFFFFFFFF) {
      return fail("zip64 sizes are not supported", NpzError::Kind::unsupported);
    }
    // Stored data is not compressed, so both sizes must agree; after this, `csize` alone bounds
    // the payload.
    if (csize != usize) return fail(fmt::format("stored entry with mismatched sizes ({} != {})", csize, usize));

    auto lsig = read_le<std::uint32_t>(b, local);
    if (!lsig) return truncated_at(local);
    if (*lsig != kLocalSignature) return fail("bad local-header signature");
    auto lname = read_le<std::uint16_t>(b, std::uint64_t{local} + 26);
    if (!lname) return truncated_at(std::uint64_t{local} + 26);
    auto lextra = read_le<std::uint16_t>(b, std::uint64_t{local} + 28);
    if (!lextra) return truncated_at(std::uint64_t{local} + 28);
    // The local header has its own name and extra lengths, which can differ from those in the
    // central record, so the data start must come from these. The 64-bit sum cannot wrap.
    const std::uint64_t start = std::uint64_t{local} + 30 + *lname + *lextra;
    if (start + csize > len) return fail("truncated payload");

    // Passes a copy of `name`, because `fail` still refers to this one.
    auto entry = read_npy(name, b.subspan(start, csize));
    if (!entry) return base::Err{std::move(entry).error()};
    archive.entries_.push_back(std::move(*entry));
    // Records vary in length: with a 9-byte name and no extra field or comment, the next one
    // starts 55 bytes on.
    m += kCentralRecordSize + name_len + extra_len + comment_len;
  }
  return archive;
}

// Scans in archive order, so the first of several entries with the same name wins. The pointer
// refers into `entries_` and must not be kept beyond the archive.
base::Result<const NpzEntry*, NpzError> NpzArchive::get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  std::string list = "[";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i) list += ", ";
    list += escape_name(entries_[i].name);
  }
  list += "]";
  return error(NpzError::Kind::missing_entry,
               fmt::format("npz: no entry '{}' (archive has: {})", name, list));
}

base::Result<std::vector<float>, NpzError> NpzArchive::tensor(std::string_view name,
                                                                std::span<const std::uint64_t> shape) const {
  auto entry = get(name);
  if (!entry) return base::Err{std::move(entry).error()};
  const NpzEntry& e = **entry;
  // The four-iterator form compares lengths too, so a stored [4] does not match an expected [4, 1]
  // even though both hold four values.
  if (!std::equal(e.shape.begin(), e.shape.end(), shape.begin(), shape.end())) {
    return error(NpzError::Kind::wrong_shape,
                 fmt::format("npz entry '{}': shape {}, expected {}", name, format_shape(e.shape),
                             format_shape(shape)));
  }
  return read_f32_le(e.payload);
}

}  // namespace vorla_framework::media::processing::npz
