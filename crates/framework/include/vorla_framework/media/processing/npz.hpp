#pragma once
// Reader of NumPy ".npz" weight archives: an uncompressed zip of C-ordered,
// little-endian float32 ".npy" arrays, as `np.savez` writes them.
//
// Contract:
// - `NpzArchive::parse` accepts exactly that and rejects everything else with
//   an `NpzError`: its kind and one line of text naming the entry and the
//   reason; it never returns a
//   partial archive, never decompresses and never checks CRCs.
// - Every field read is bounds-checked against the buffer, and every entry's
//   data length is checked against its shape before anything reads it, so a
//   truncated or hostile archive is an error, never an out-of-bounds read.
// - The archive borrows the caller's bytes: payloads are views, so the buffer
//   must outlive the archive. Lookups are linear (archives hold a few dozen
//   arrays); two entries may share a name and lookups find the first.
// Thread: none inside; an archive is read by one thread at a time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vorla_framework::media::processing::npz {

struct NpzError {
  enum class Kind {
    not_an_archive,  // no zip end record: not an archive at all
    malformed,       // truncated or inconsistent archive or ".npy" data
    unsupported,     // a valid archive in a form this reader does not take
    missing_entry,   // `get`/`tensor`: no entry of that name
    wrong_shape,     // `tensor`: the entry's shape differs
  };
  Kind kind;
  std::string message;  // the display text
};

struct NpzEntry {
  std::string name;                     // ".npy" suffix removed
  std::vector<std::uint64_t> shape;     // empty for a scalar
  std::span<const std::uint8_t> payload;  // 4 x product(shape) bytes, f32 LE, C order
};

class NpzArchive {
 public:
  static base::Result<NpzArchive, NpzError> parse(std::span<const std::uint8_t> bytes);

  // First entry named exactly `name`, or "npz: no entry '{}' (archive has: [...])".
  base::Result<const NpzEntry*, NpzError> get(std::string_view name) const;

  // The entry's values when its shape equals `shape` exactly, else
  // "npz entry '{}': shape {}, expected {}" (or the `get` error).
  base::Result<std::vector<float>, NpzError> tensor(std::string_view name,
                                                    std::span<const std::uint64_t> shape) const;
  base::Result<std::vector<float>, NpzError> tensor(std::string_view name,
                                                    std::initializer_list<std::uint64_t> shape) const {
    return tensor(name, std::span<const std::uint64_t>(shape.begin(), shape.size()));
  }

  const std::vector<NpzEntry>& entries() const { return entries_; }

 private:
  std::vector<NpzEntry> entries_;
};

// "[a, b, c]" as the messages write shapes.
std::string format_shape(std::span<const std::uint64_t> shape);

// Reads `count` little-endian float32 values from `payload` (payload.size() >= 4*count).
std::vector<float> read_f32_le(std::span<const std::uint8_t> payload);

}  // namespace vorla_framework::media::processing::npz
