#pragma once
// The key-value file store: one directory, one file per key, the file's
// content being exactly the value (no header, length or checksum; an empty
// file is an empty value, not a missing one).
//
//   value file   lower-case hex SHA-256 of the key's UTF-8 bytes (64 chars)
//   temp file    "{pid}-{counter}.tmp", counter process-wide from 0
//   legacy file  URL-safe Base64 (no padding) of the key, then ".kv"
//
// Durability: a write goes to a temp file in the same directory, which is
// flushed to disk (fsync) before it is renamed over the value file, and the
// directory is flushed after the rename. A process killed at any moment
// leaves the old value or the new one, never a torn or empty file. A failed
// rename removes the temp file and reports the error; the value file is
// never overwritten in place.
//
// Thread: only the storage worker calls it; the temp counter is atomic.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quon_engine::resources::storage::native {

using Bytes = std::vector<std::uint8_t>;

class FileStore {
 public:
  explicit FileStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const noexcept { return dir_; }
  std::filesystem::path path_for(std::string_view key) const;
  // The value, absent when the key has none; Err: the system's error text.
  base::Result<std::optional<Bytes>, std::string> read(std::string_view key) const;
  base::Result<void, std::string> write(std::string_view key, std::span<const std::uint8_t> value) const;
  // Success also when no value existed.
  base::Result<void, std::string> remove(std::string_view key) const;

 private:
  std::filesystem::path dir_;
};

// Lower-case hex SHA-256 of `key`.
std::string key_file_name(std::string_view key);
// The legacy name stem of `key` (URL-safe Base64 without padding).
std::string legacy_stem(std::string_view key);
// Strict URL-safe Base64 without padding: no "=", zero trailing bits.
std::optional<Bytes> decode_base64url(std::string_view text);

// Moves values left under legacy names into the current naming (once per
// worker start, before any request). Each entry succeeds, is skipped, or is
// logged at warning level by itself.
void import_legacy(const std::filesystem::path& dir, const FileStore& store);

}  // namespace quon_engine::resources::storage::native
