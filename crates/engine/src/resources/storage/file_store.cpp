/*
 * Stores each value in a file of its own, named by the SHA-256 of its key, inside one directory. A
 * write fills a temporary file, flushes it, renames it over the target and flushes the directory,
 * so a reader finds the old value or the new one and nothing between. import_legacy carries values
 * from older files, whose names encode the key, over to this scheme through the same read and
 * write. Failures come back as system error text, while an absent file is an empty optional.
 */
#include "quon_engine/resources/storage/file_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace quon_engine::resources::storage::native {

QUON_LOG_TARGET("quon_engine::resources::storage::native")

namespace fs = std::filesystem;

namespace {

// Keeps temporary names apart within the process, while the process id keeps processes apart;
// process 1234 starts with "1234-0.tmp".
std::atomic<std::uint64_t> temp_counter{0};

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Closes a descriptor on every path out.
struct Fd {
  // A negative value means there is nothing to close, which lets write close the file itself and
  // then disarm the destructor.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may accept only part of the data. If 4096 of 10000 bytes go through, the next call starts
// at 4096 with 5904 left. err is set only when false is returned.
bool write_all(int fd, std::span<const std::uint8_t> bytes, int& err) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool fsync_retry(int fd, int& err) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    return false;
  }
  return true;
}

// Reads a whole file. ENOENT/ENOTDIR: absent.
base::Result<std::optional<Bytes>, std::string> read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Bytes>{};
    return base::Err{errno_text(errno)};
  }
  Bytes out;
  std::uint8_t buf[16384];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err{errno_text(errno)};
    }
    // Only 0 marks the end of the file; a short read is just appended. An empty file thus yields a
    // present, empty value, unlike an absent one.
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return std::optional<Bytes>(std::move(out));
}

}  // namespace

// Hashing gives a file name of fixed length for any key, including keys with slashes or very long
// ones. The key cannot be read back from it.
std::string key_file_name(std::string_view key) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  return base::hex::encode(digest);
}

std::string legacy_stem(std::string_view key) {
  constexpr int VARIANT = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length includes the terminating NUL: for "ab" it is 4, and the final resize leaves
  // the three characters "YWI".
  std::string out(sodium_base64_encoded_len(key.size(), VARIANT), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), VARIANT);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// libsodium refuses padding, foreign characters and non-zero trailing bits.
std::optional<Bytes> decode_base64url(std::string_view text) {
  // Four characters decode to three bytes, and the extra byte covers the rounding: three
  // characters get room for 3 and need 2.
  Bytes out(text.size() * 3 / 4 + 1);
  std::size_t length = 0;
  // With no end pointer given, text that cannot be decoded to its last character is an error and
  // not a partial result.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

fs::path FileStore::path_for(std::string_view key) const { return dir_ / key_file_name(key); }

base::Result<std::optional<Bytes>, std::string> FileStore::read(std::string_view key) const {
  return read_file(path_for(key));
}

base::Result<void, std::string> FileStore::write(std::string_view key, std::span<const std::uint8_t> value) const {
  const fs::path target = path_for(key);
  const fs::path temp =
      dir_ / (std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1)) + ".tmp");
  int err = 0;
  {
    // O_TRUNC empties a temporary file left behind by an earlier process with the same id. Mode
    // 0600 limits access to the owner, and the rename carries that over to the value file.
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    Fd f{::open(temp.c_str(), FLAGS, 0600)};
    if (f.fd < 0 && errno == ENOENT) {
      // The directory (or a folder above it) is missing: the first write makes it.
      std::error_code ec;
      fs::create_directories(dir_, ec);
      if (ec) return base::Err{ec.message()};
      f.fd = ::open(temp.c_str(), FLAGS, 0600);
    }
    if (f.fd < 0) return base::Err{errno_text(errno)};
    // The temp file reaches the disk before it can replace the value file, so
    // a crash after the rename never exposes an empty or partial value.
    if (!write_all(f.fd, value, err) || !fsync_retry(f.fd, err)) {
      ::unlink(temp.c_str());
      return base::Err{errno_text(err)};
    }
    // Closed by hand because close can report a write error, which the destructor would drop.
    if (::close(f.fd) != 0) {
      err = errno;
      f.fd = -1;
      ::unlink(temp.c_str());
      return base::Err{errno_text(err)};
    }
    // Stops the destructor from closing the number again, when it may already belong to another
    // file.
    f.fd = -1;
  }
  // Both paths are in dir_, so the rename stays within one directory and replaces the old value in
  // a single step.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // No copy fallback: copying over the value file in place could leave it
    // torn by a crash. The old value stays whole.
    err = errno;
    ::unlink(temp.c_str());
    return base::Err{errno_text(err)};
  }
  // The rename itself is durable only once the directory entry is flushed.
  Fd d{::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // An error from here on does not undo the rename: read already returns the new value although
  // the caller is told of a failure.
  if (d.fd < 0) return base::Err{errno_text(errno)};
  if (!fsync_retry(d.fd, err)) return base::Err{errno_text(err)};
  return base::ok;
}

base::Result<void, std::string> FileStore::remove(std::string_view key) const {
  const fs::path target = path_for(key);
  if (::unlink(target.c_str()) != 0) {
    // Removing a key that has no file counts as success, so the call can be repeated.
    if (errno == ENOENT || errno == ENOTDIR) return base::ok;
    return base::Err{errno_text(errno)};
  }
  return base::ok;
}

// Each failure leaves the legacy file in place and goes on to the next, so a later run can try it
// again. A legacy file is deleted only once its key has a value in the store.
void import_legacy(const fs::path& dir, const FileStore& store) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // The paths are collected first because the loop below adds and deletes files, possibly in this
  // same directory.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& path : entries) {
    const fs::path name = path.filename();
    if (name.extension() != ".kv") continue;
    const std::string stem = name.stem().string();
    if (!base::utf8::valid(stem)) continue;
    auto decoded = decode_base64url(stem);
    if (!decoded) continue;
    const std::string key(decoded->begin(), decoded->end());
    if (!base::utf8::valid(key)) continue;

    auto probe = store.read(key);
    if (!probe) {
      log().warn("storage import: probe of {} failed: {}", key, probe.error());
      continue;
    }
    // A value already in the store wins over the legacy one. This also finishes an import that
    // stopped between write and unlink: the next run finds the value and only deletes the old
    // file.
    if (!probe.value()) {
      auto legacy = read_file(path);
      if (!legacy || !legacy.value()) {
        log().warn("storage import: unreadable legacy value for {}", key);
        continue;
      }
      auto written = store.write(key, *legacy.value());
      if (!written) {
        log().warn("storage import: rewrite of {} failed: {}", key, written.error());
        continue;
      }
    }
    if (::unlink(path.c_str()) != 0) {
      log().warn("storage import: legacy cleanup of {} failed: {}", key, errno_text(errno));
    }
  }
}

}  // namespace quon_engine::resources::storage::native
