#pragma once
// Which addresses the engine's HTTP transfers may reach, and how they trust
// the service's certificate.
//
// Uploads go only to https addresses on the media base's origin or on the
// service's own HTTPS origin; downloads only to origins the service named:
// the media base and the origins of the addresses its upload replies and GIF
// results carry (at most MAX_NAMED of them, the oldest forgotten first).
// Anything else (file:, http:, another host or port) is refused before any
// connection. AvatarPlugin keeps `service_origin` and `pin` to the
// connection's endpoint (host, port and pinned certificate hash); the
// embedding application inserts the avatar fetch's `AvatarMedia`.
//
// Thread: main thread; transfers take a copy of `options()`.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "vorla_framework/asset/https_fetch.hpp"

namespace quon_engine::features::media {

struct MediaAccess {
  static constexpr std::size_t MAX_NAMED = 64;

  // "https://host:port" of the service's HTTPS; empty: none.
  std::string service_origin;
  // The service's certificate hash for its host, as the connection pins it.
  std::optional<vorla_framework::asset::download::CertificatePin> pin;
  // Origins the service named, oldest first.
  std::deque<std::string> named;

  // `media_base` may be empty (no media base).
  bool may_upload(std::string_view url, std::string_view media_base) const;
  bool may_get(std::string_view url, std::string_view media_base) const;
  // Remembers the origin of an https address the service named.
  void name(std::string_view url);
  // Transfer settings: the pin, a 10 s connect limit, a low-speed abort.
  vorla_framework::asset::download::HttpsFetchOptions options() const;
};

}  // namespace quon_engine::features::media
