#include "quon_engine/resources/storage/file_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace quon_engine::resources::storage::native {

QUON_LOG_TARGET("quon_engine::resources::storage::native")

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> temp_counter{0};

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Closes a descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return std::optional<Bytes>(std::move(out));
}

constexpr char HEX[] = "0123456789abcdef";
constexpr char B64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string key_file_name(std::string_view key) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

std::string legacy_stem(std::string_view key) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : key) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(B64URL[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(B64URL[(acc << (6 - bits)) & 63]);
  return out;
}

std::optional<Bytes> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = b64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // non-zero trailing bits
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
    if (::close(f.fd) != 0) {
      err = errno;
      f.fd = -1;
      ::unlink(temp.c_str());
      return base::Err{errno_text(err)};
    }
    f.fd = -1;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // No copy fallback: copying over the value file in place could leave it
    // torn by a crash. The old value stays whole.
    err = errno;
    ::unlink(temp.c_str());
    return base::Err{errno_text(err)};
  }
  // The rename itself is durable only once the directory entry is flushed.
  Fd d{::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) return base::Err{errno_text(errno)};
  if (!fsync_retry(d.fd, err)) return base::Err{errno_text(err)};
  return base::ok;
}

base::Result<void, std::string> FileStore::remove(std::string_view key) const {
  const fs::path target = path_for(key);
  if (::unlink(target.c_str()) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return base::ok;
    return base::Err{errno_text(errno)};
  }
  return base::ok;
}

void import_legacy(const fs::path& dir, const FileStore& store) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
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
