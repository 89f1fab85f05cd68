/*
 * Decides by origin which HTTPS addresses media may be uploaded to or fetched from, and supplies
 * the options for those transfers. An address without an HTTPS origin is refused.
 */
#include "quon_engine/features/media/address.hpp"

#include <algorithm>

namespace quon_engine::features::media {

namespace dl = vorla_framework::asset::download;

namespace {
bool same_origin(const std::optional<std::string>& origin, std::string_view other_url) {
  // An unset origin or an empty address matches nothing.
  if (!origin || other_url.empty()) return false;
  const auto other = dl::https_origin(other_url);
  return other && *other == *origin;
}
}  // namespace

bool MediaAccess::may_upload(std::string_view url, std::string_view media_base) const {
  const auto origin = dl::https_origin(url);
  if (!origin) return false;
  return same_origin(origin, media_base) || same_origin(origin, service_origin);
}

bool MediaAccess::may_get(std::string_view url, std::string_view media_base) const {
  const auto origin = dl::https_origin(url);
  if (!origin) return false;
  if (same_origin(origin, media_base)) return true;
  return std::find(named.begin(), named.end(), *origin) != named.end();
}

void MediaAccess::name(std::string_view url) {
  const auto origin = dl::https_origin(url);
  // Naming a known origin again does not renew its place; the earliest named is still dropped
  // first.
  if (!origin || std::find(named.begin(), named.end(), *origin) != named.end()) return;
  if (named.size() == MAX_NAMED) named.pop_front();
  named.push_back(*origin);
}

dl::HttpsFetchOptions MediaAccess::options() const {
  dl::HttpsFetchOptions o;
  o.pin = pin;
  o.connect_timeout = std::chrono::milliseconds(10'000);
  o.low_speed_bytes = 1;
  o.low_speed_time = std::chrono::seconds(15);
  // No redirect is followed, so the origin that was checked is the one contacted.
  o.max_redirects = 0;
  return o;
}

}  // namespace quon_engine::features::media
