/*
 * Serves media over HTTPS with libmicrohttpd from an in-memory store. An upload starts when
 * MediaStore::issue turns a grant into a token; a PUT to the address holding that token is checked
 * against the grant, and its body is stored under the grant's target. A GET under /media/ then
 * reads the same path back, as it does the GIFs loaded from a directory. Requests run on the
 * daemon's own thread while other threads may call the store, so the store's state sits behind one
 * mutex. MediaHttpServer must have started before its addresses are used, since the real port is
 * known only then.
 */
#include "quon_test_service/media_http.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>

#include "base/log.hpp"

namespace quon_test_service {
namespace {

base::log::Logger& log() {
  static base::log::Logger& l = base::log::get("quon_test_service::media_http");
  return l;
}

// Four 32-bit draws, each padded to 8 hex digits, give 128 bits in a fixed 32 characters. The text
// needs no escaping in a URL path.
std::string random_token() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
  return out;
}

// Goes by the file name alone, in any letter case: Cat.GIF gives image/gif. The cast to unsigned
// char matters because tolower is undefined for negative values.
std::string content_type_of(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".gif") return "image/gif";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

// Compares sig with the bytes from offset at. The length check comes first, so short input gives
// false instead of a read past the end.
bool starts_with(const std::vector<std::uint8_t>& bytes, std::string_view sig, std::size_t at = 0) {
  if (bytes.size() < at + sig.size()) return false;
  // Signature bytes above 0x7f are negative where char is signed; without the cast 0x89 would
  // never equal the stored 137.
  return std::equal(sig.begin(), sig.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

// Types not named here give false, so an image grant of any other type can never be completed.
// WebP needs at least 12 bytes: RIFF at 0, four bytes that are not looked at, then WEBP at 8.
bool image_signature_matches(const std::string& content_type, const std::vector<std::uint8_t>& bytes) {
  if (content_type == "image/png") return starts_with(bytes, "\x89PNG\r\n\x1a\n");
  if (content_type == "image/jpeg") return starts_with(bytes, "\xff\xd8\xff");
  if (content_type == "image/gif") return starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a");
  if (content_type == "image/webp") return starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8);
  return false;
}

// ---- the store

struct MediaStore::State {
  // A token is usable while it is unused and now() is before expires. A spent one stays in the
  // map, marked used, until prune drops it.
  struct Token {
    UploadGrant grant;
    Clock::time_point expires;
    bool used = false;
  };
  mutable std::mutex mu;
  std::map<std::string, Token> tokens;
  std::map<std::string, StoredMedia> media;
  // Reads by path, counting requests for paths that hold nothing too; count_read bounds its size.
  std::map<std::string, std::uint64_t> reads;
  std::vector<GifEntry> gifs;
  bool gifs_configured = false;
  Clock::duration skew{};
  // The clock for token lifetimes, moved forward by advance. It reads skew, so the caller holds
  // mu.
  Clock::time_point now() const { return Clock::now() + skew; }
  // Spent and expired tokens go once they can no longer be asked about.
  void prune() {
    // Takes no lock itself: the caller holds mu. Entries go an hour after expiry, used or not;
    // peek and spend have refused them since the expiry itself.
    const auto t = now();
    std::erase_if(tokens, [&](const auto& kv) { return kv.second.expires + std::chrono::hours(1) < t; });
  }
};

MediaStore::MediaStore() : state_(std::make_unique<State>()) {}
MediaStore::~MediaStore() = default;

std::string MediaStore::new_name() { return random_token(); }

// Pruning on each issue is what keeps the token map from growing without end. The expiry uses the
// shifted clock, as the later checks do.
std::string MediaStore::issue(UploadGrant grant, std::chrono::seconds lifetime) {
  std::string token = random_token();
  std::lock_guard lock(state_->mu);
  state_->prune();
  state_->tokens[token] = State::Token{std::move(grant), state_->now() + lifetime, false};
  return token;
}

// Looks without using the token up. Unknown, used and expired tokens all give nullopt, so a caller
// can't tell them apart.
std::optional<UploadGrant> MediaStore::peek(const std::string& token) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->tokens.find(token);
  if (it == state_->tokens.end() || it->second.used || state_->now() >= it->second.expires) return std::nullopt;
  return it->second.grant;
}

// The check and the mark happen under one lock, so of two requests racing with the same token only
// one gets the grant.
std::optional<UploadGrant> MediaStore::spend(const std::string& token) {
  std::lock_guard lock(state_->mu);
  auto it = state_->tokens.find(token);
  if (it == state_->tokens.end() || it->second.used || state_->now() >= it->second.expires) return std::nullopt;
  it->second.used = true;
  return it->second.grant;
}

// Replaces whatever the path held. A response still sending the old bytes is unaffected, as it
// holds its own reference to that buffer.
void MediaStore::put(const std::string& path, StoredMedia media) {
  std::lock_guard lock(state_->mu);
  state_->media[path] = std::move(media);
}

// The copy returned shares the byte buffer, so the lock is not held while a body is being sent.
std::optional<StoredMedia> MediaStore::get(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->media.find(path);
  if (it == state_->media.end()) return std::nullopt;
  return it->second;
}

std::uint64_t MediaStore::reads(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->reads.find(path);
  return it == state_->reads.end() ? 0 : it->second;
}

void MediaStore::count_read(const std::string& path) {
  std::lock_guard lock(state_->mu);
  // After 4096 distinct paths new ones are no longer counted, while known ones still are. Requests
  // for made-up paths thus can't grow the map without bound.
  if (state_->reads.size() < 4096 || state_->reads.contains(path)) ++state_->reads[path];
}

// Everything is read into local lists first and the store is changed only at the end, so a false
// return leaves it as it was.
bool MediaStore::load_gifs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  if (ec) return false;
  // Directory order is unspecified; sorting gives the same files the same ranks and ids on every
  // start.
  std::sort(files.begin(), files.end());
  std::vector<GifEntry> entries;
  std::vector<std::pair<std::string, StoredMedia>> stored;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) return false;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                    std::istreambuf_iterator<char>());
    GifEntry g;
    // Ranks start at 1, so the first file becomes g1, stored as gif/g1/preview and gif/g1/media.
    // Both paths share one buffer.
    g.rank = static_cast<std::uint32_t>(entries.size() + 1);
    g.id = fmt::format("g{}", g.rank);
    g.title = f.filename().string();
    stored.emplace_back(fmt::format("gif/{}/preview", g.id), StoredMedia{content_type_of(f), bytes});
    stored.emplace_back(fmt::format("gif/{}/media", g.id), StoredMedia{content_type_of(f), bytes});
    entries.push_back(std::move(g));
  }
  std::lock_guard lock(state_->mu);
  for (auto& [path, m] : stored) state_->media[path] = std::move(m);
  state_->gifs = std::move(entries);
  // Set even when the directory held no files, which tells an empty catalogue from none at all.
  state_->gifs_configured = true;
  return true;
}

bool MediaStore::gifs_configured() const {
  std::lock_guard lock(state_->mu);
  return state_->gifs_configured;
}

std::vector<GifEntry> MediaStore::gifs() const {
  std::lock_guard lock(state_->mu);
  return state_->gifs;
}

// Ages tokens already issued: after advancing by 600 seconds, a token with a lifetime of 600 is
// refused at once.
void MediaStore::advance(std::chrono::seconds by) {
  std::lock_guard lock(state_->mu);
  state_->skew += by;
}

// ---- the server

class MediaHttpServer::Impl {
 public:
  explicit Impl(std::shared_ptr<MediaStore> s) : store(std::move(s)) {}
  ~Impl() {
    // Stopping the daemon ends its thread and connections, which still use this object. It has to
    // happen here, before the store member is released.
    if (daemon) MHD_stop_daemon(daemon);
  }

  // One request's state between libmicrohttpd's calls.
  struct Upload {
    // Separates the first call, which brings only headers, from the later ones that bring body
    // data.
    bool started = false;
    std::optional<UploadGrant> grant;
    // The declared Content-Length, already checked against the cap; the body must come to exactly
    // this many bytes.
    std::uint64_t expected = 0;
    std::vector<std::uint8_t> body;
    // Set when more than expected arrives, which may still be below the cap for the kind.
    bool over_cap = false;
    // A refusal decided from the headers: the body is read past without
    // being kept, so that the client hears the status.
    unsigned refusal = 0;
    std::uint64_t drained = 0;
  };
  // A refused body read past beyond this ends the connection.
  static constexpr std::uint64_t DRAIN_MAX = 2 * MEDIA_ATTACHMENT_CAP;

  static MHD_Result respond(MHD_Connection* c, unsigned status, std::string_view body = {},
                            const std::string& type = "text/plain") {
    // The library copies the body, so the view may point at something that dies when the caller
    // returns.
    MHD_Response* r =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    const MHD_Result ok = MHD_queue_response(c, status, r);
    // Drops only this function's reference; a queued response keeps its own until it is sent.
    MHD_destroy_response(r);
    return ok;
  }

  MHD_Result get(MHD_Connection* c, std::string_view url) {
    constexpr std::string_view prefix = "/media/";
    if (url.substr(0, prefix.size()) != prefix) return respond(c, MHD_HTTP_NOT_FOUND);
    // The store's keys lack the prefix: /media/gif/g1/media looks up gif/g1/media.
    const std::string path(url.substr(prefix.size()));
    store->count_read(path);
    const auto media = store->get(path);
    if (!media) return respond(c, MHD_HTTP_NOT_FOUND);
    // The store's buffer lives as long as the response (held by the callback).
    auto* held = new std::shared_ptr<const std::vector<std::uint8_t>>(media->bytes);
    MHD_Response* r = MHD_create_response_from_callback(
        (*held)->size(), 64 * 1024,
        [](void* cls, std::uint64_t pos, char* buf, std::size_t max) -> ssize_t {
          const auto& bytes = **static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(cls);
          // pos is how much has been sent already. With max at 65536, a body of 100000 bytes goes
          // out as 65536, then 34464, then the end marker.
          if (pos >= bytes.size()) return MHD_CONTENT_READER_END_OF_STREAM;
          const std::size_t n = std::min<std::size_t>(max, bytes.size() - pos);
          std::copy_n(bytes.data() + pos, n, buf);
          return static_cast<ssize_t>(n);
        },
        held, [](void* cls) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(cls); });
    if (!r) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, media->content_type.c_str());
    const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return ok;
  }

  // The header checks of a PUT, before any of its body is read; a status to
  // answer at once, or 0 to take the body.
  unsigned admit(MHD_Connection* c, std::string_view url, Upload& up) {
    constexpr std::string_view prefix = "/upload/";
    if (url.substr(0, prefix.size()) != prefix) return MHD_HTTP_NOT_FOUND;
    const std::string token(url.substr(prefix.size()));
    // Only a look: a request refused for its type or length leaves the token unspent, and the
    // client may try again with it.
    const auto grant = store->peek(token);
    if (!grant) return MHD_HTTP_NOT_FOUND;
    const char* type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    // The match is exact, so added parameters or different letter case are refused; a missing
    // header counts as an empty type.
    if ((type ? std::string_view(type) : std::string_view()) != grant->content_type) {
      return MHD_HTTP_UNSUPPORTED_MEDIA_TYPE;
    }
    const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!length) return MHD_HTTP_LENGTH_REQUIRED;
    std::uint64_t n = 0;
    const std::string_view text(length);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number that fits: 12abc stops early and an oversized value sets ec,
    // and both give 400.
    if (ec != std::errc() || end != text.data() + text.size()) return MHD_HTTP_BAD_REQUEST;
    const std::uint64_t cap = grant->kind == UploadKind::Image ? MEDIA_IMAGE_CAP : MEDIA_ATTACHMENT_CAP;
    if (n > cap) return MHD_HTTP_CONTENT_TOO_LARGE;
    // Spent last, once the headers have passed. Another request may have taken the token since the
    // peek, hence the second check.
    up.grant = store->spend(token);
    if (!up.grant) return MHD_HTTP_NOT_FOUND;
    up.expected = n;
    // Comes after the cap check, so a declared length can't reserve more than the cap.
    up.body.reserve(n);
    return 0;
  }

  // Called repeatedly for one request: first with the headers, then with pieces of body, and last
  // with a size of zero, when the answer is queued. Setting *size to 0 tells the library that the
  // piece was consumed.
  MHD_Result put(MHD_Connection* c, std::string_view url, const char* data, std::size_t* size, Upload& up) {
    if (!up.started) {
      up.started = true;
      if (const unsigned status = admit(c, url, up)) {
        log().debug("PUT {}: {}", url, status);
        up.refusal = status;
      }
      return MHD_YES;
    }
    if (up.refusal != 0) {
      up.drained += *size;
      // Returning MHD_NO closes the connection without an answer.
      if (up.drained > DRAIN_MAX) return MHD_NO;
      if (*size > 0) {
        *size = 0;
        return MHD_YES;
      }
      return respond(c, up.refusal);
    }
    if (*size > 0) {
      // The excess is dropped but still read, so that the client gets its 400 at the end.
      if (up.body.size() + *size > up.expected) {
        up.over_cap = true;
      } else {
        up.body.insert(up.body.end(), data, data + *size);
      }
      *size = 0;
      return MHD_YES;
    }
    // A body of 8 bytes declared as 10 is refused as well. The token is already spent here, so a
    // failed upload needs a new one.
    if (up.over_cap || up.body.size() != up.expected) return respond(c, MHD_HTTP_BAD_REQUEST);
    // Only images are checked against their declared type; attachments are stored as they come.
    if (up.grant->kind == UploadKind::Image && !image_signature_matches(up.grant->content_type, up.body)) {
      return respond(c, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE);
    }
    store->put(up.grant->target,
               StoredMedia{up.grant->content_type,
                           std::make_shared<const std::vector<std::uint8_t>>(std::move(up.body))});
    return respond(c, MHD_HTTP_CREATED);
  }

  static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                               const char* data, std::size_t* size, void** con_cls) {
    auto& self = *static_cast<Impl*>(cls);
    const std::string_view m(method);
    if (m == MHD_HTTP_METHOD_PUT) {
      // Made on the first call and kept by the library for the later ones; on_completed frees it.
      if (!*con_cls) *con_cls = new Upload;
      return self.put(c, url, data, size, *static_cast<Upload*>(*con_cls));
    }
    if (m == MHD_HTTP_METHOD_GET) return self.get(c, url);
    return respond(c, MHD_HTTP_METHOD_NOT_ALLOWED);
  }

  static void on_completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
    // Runs for GET requests too, where the pointer is still null and delete does nothing.
    delete static_cast<Upload*>(*con_cls);
    *con_cls = nullptr;
  }

  std::shared_ptr<MediaStore> store;
  MHD_Daemon* daemon = nullptr;
};

base::Result<std::unique_ptr<MediaHttpServer>, Error> MediaHttpServer::start(MediaHttpOptions options,
                                                                             std::shared_ptr<MediaStore> store) {
  std::unique_ptr<MediaHttpServer> server(new MediaHttpServer());
  // Moved in before use: the daemon gets pointers into these strings, and origin reads the host
  // later.
  server->options_ = std::move(options);
  server->impl_ = std::make_unique<Impl>(std::move(store));
  const auto& o = server->options_;
  sockaddr_storage addr{};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_TLS;
  // A colon can only mean IPv6 here, since inet_pton takes numeric addresses and refuses names
  // such as localhost.
  if (o.host.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(o.port);
    if (inet_pton(AF_INET6, o.host.c_str(), &a6->sin6_addr) != 1) {
      return base::Err{Error{ErrorKind::Address, fmt::format("media: not an IP literal: {}", o.host)}};
    }
    flags |= MHD_USE_IPv6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(o.port);
    if (inet_pton(AF_INET, o.host.c_str(), &a4->sin_addr) != 1) {
      return base::Err{Error{ErrorKind::Address, fmt::format("media: not an IP literal: {}", o.host)}};
    }
  }
  // The socket address decides host and port. The Impl pointer is handed to each request, so that
  // object must outlive the daemon.
  server->impl_->daemon = MHD_start_daemon(
      flags, o.port, nullptr, nullptr, &Impl::on_request, server->impl_.get(), MHD_OPTION_SOCK_ADDR, &addr,
      MHD_OPTION_HTTPS_MEM_KEY, o.certificate.key_pem.c_str(), MHD_OPTION_HTTPS_MEM_CERT,
      o.certificate.cert_pem.c_str(), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(o.idle_timeout.count()), MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, nullptr,
      MHD_OPTION_END);
  if (!server->impl_->daemon) {
    return base::Err{Error{ErrorKind::Socket, fmt::format("media: cannot listen on TCP port {}", o.port)}};
  }
  // With port 0 the system picks a free one, so the bound port is asked for.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(server->impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  server->port_ = info ? info->port : o.port;
  return server;
}

MediaHttpServer::~MediaHttpServer() = default;

std::string MediaHttpServer::origin() const {
  const bool v6 = options_.host.find(':') != std::string::npos;
  return fmt::format("https://{}{}{}:{}", v6 ? "[" : "", options_.host, v6 ? "]" : "", port_);
}

std::string MediaHttpServer::media_base() const { return origin() + "/media"; }
std::string MediaHttpServer::upload_url(const std::string& token) const { return origin() + "/upload/" + token; }

}  // namespace quon_test_service
