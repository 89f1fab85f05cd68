#pragma once
// The service's media over HTTPS (libmicrohttpd over GnuTLS) on the TCP port
// of the same number as its QUIC port, with the same certificate.
//
// MediaStore holds what clients uploaded and the GIF catalogue, by path
// under the media base ("account/42/avatar", "server/7/banner",
// "attachment/<token>/<name>", "gif/<id>/preview", "gif/<id>/media"), and
// the upload tokens. A token is random (128 bits), single-use and bound to
// (account, target path, kind, content type) for its lifetime.
//
// MediaHttpServer answers:
// - PUT /upload/<token>: 404 for an unknown, used or expired token; 415 for
//   another Content-Type than the token's, or an image body that does not
//   start with its type's signature; 413, before any of the body is read,
//   for a Content-Length over 10,485,760 bytes (images) or 16,777,216
//   (attachments), and for a body without a length that passes the cap; 411
//   without a length; 201 once stored. The token is spent by the first PUT
//   that passes the header checks.
// - GET /media/<path>[?query]: the stored bytes (200, Content-Type as
//   uploaded), or 404.
// - anything else: 404 (other methods 405).
//
// Thread: the store locks inside each operation; the server runs
// libmicrohttpd's own polling thread and stops it in its destructor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "quon_test_service/certificate.hpp"
#include "quon_test_service/error.hpp"

namespace quon_test_service {

inline constexpr std::uint64_t MEDIA_IMAGE_CAP = 10'485'760;
inline constexpr std::uint64_t MEDIA_ATTACHMENT_CAP = 16'777'216;

enum class UploadKind : std::uint8_t { Image, Attachment };

struct StoredMedia {
  std::string content_type;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

struct UploadGrant {
  std::uint64_t account = 0;
  std::string target;  // the path the bytes are stored under
  UploadKind kind = UploadKind::Image;
  std::string content_type;
};

// One picture of the catalogue: a file of the GIF directory.
struct GifEntry {
  std::string id;     // "g" and the entry's rank
  std::string title;  // the file's name
  std::uint32_t rank = 0;
};

class MediaStore {
 public:
  using Clock = std::chrono::steady_clock;
  MediaStore();
  ~MediaStore();

  // 128 random bits as 32 hexadecimal digits.
  static std::string new_name();
  // A fresh token for `grant`, valid for `lifetime`.
  std::string issue(UploadGrant grant, std::chrono::seconds lifetime);
  // Spends the token when it is known, unused and alive; the grant it bound.
  std::optional<UploadGrant> spend(const std::string& token);
  // Whether the token is known, unused and alive (does not spend it).
  std::optional<UploadGrant> peek(const std::string& token) const;
  void put(const std::string& path, StoredMedia media);
  std::optional<StoredMedia> get(const std::string& path) const;
  // How many GETs the server answered for `path` (found or not).
  std::uint64_t reads(const std::string& path) const;
  void count_read(const std::string& path);

  // Reads every regular file of `dir` (sorted by name; rank = position from
  // 1) into the catalogue and the store. False when the folder cannot be read.
  bool load_gifs(const std::filesystem::path& dir);
  bool gifs_configured() const;
  std::vector<GifEntry> gifs() const;

  // For tests: moves the store's clock forward.
  void advance(std::chrono::seconds by);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `bytes` begins with the signature of the image type `content_type`
// (image/png, image/jpeg, image/gif, image/webp); false for other image types.
bool image_signature_matches(const std::string& content_type, const std::vector<std::uint8_t>& bytes);

struct MediaHttpOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  Certificate certificate;
  // A connection idle this long is closed.
  std::chrono::seconds idle_timeout{30};
};

class MediaHttpServer {
 public:
  // Fails with Socket when the port cannot be bound, Tls when the
  // credentials are refused.
  static base::Result<std::unique_ptr<MediaHttpServer>, Error> start(MediaHttpOptions options,
                                                                     std::shared_ptr<MediaStore> store);
  ~MediaHttpServer();

  std::uint16_t port() const { return port_; }
  // "https://<host>:<port>/media" ([host] for IPv6).
  std::string media_base() const;
  std::string upload_url(const std::string& token) const;

  class Impl;

 private:
  MediaHttpServer() = default;
  std::string origin() const;
  MediaHttpOptions options_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quon_test_service
