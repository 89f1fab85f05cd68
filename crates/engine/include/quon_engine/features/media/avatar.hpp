#pragma once
// AvatarPlugin: downloads the avatar and banner images that stored profiles,
// servers and conversations announce (a flag and a version > 0) and stores
// each as a blob entity in ProtocolRegistry. Nothing is decoded here; an
// image shown from a blob is decoded with `image_codec::NETWORK_DECODE_BUDGET`.
//
// `fetch_pending_avatar` runs in every update that could change something:
// a download answered, the account changed, its wake-up is kept, or an
// image could have become wanted. Without `AvatarMedia` it fetches
// nothing and removes its wake-up. Otherwise, one image at a time, in the
// order account profiles, server avatars then banners (per server),
// conversations: it applies the finished download (the blob upsert, or the
// debug line "avatar fetch <path> failed: <error>"), then starts the next
// wanted image's GET of "<base>/<path>?t=<version>" on the I/O task pool and
// records the version in `Attempted` at once. The download hands its outcome
// back through a bounded external queue (one message); the world's thread
// never waits on it. While a download runs or another image is wanted the
// `AvatarFetchPace` wake-up of 16 ms is kept, otherwise removed.
//
// An image is wanted when `Attempted` holds another version for its key, or,
// never tried, when no image is stored under its key. `Attempted` is emptied
// when another account signs in; a download that finishes after that is
// dropped.
//
// GETs go only to the media base's origin (MediaAccess), with its trust and
// time limits, at most 10,485,760 bytes.
//
// Thread: main thread; the GET runs on an I/O worker.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "ecs/ecs.hpp"
#include "ecs/plugin.hpp"

namespace quon_engine::features::media::avatar {

// The media base address (no trailing "/"), inserted by the embedding
// application.
struct AvatarMedia {
  std::string base;
};

// (blob kind, identifier) -> the version last tried.
struct Attempted {
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::int64_t> versions;
  std::uint64_t account = 0;  // whose images these were
  // The download in flight: its generation (0: none).
  std::uint64_t in_flight = 0;
  std::uint64_t generation = 0;
};

struct AvatarFetchPace {};

inline constexpr std::uint64_t AVATAR_MAX_BYTES = 10'485'760;

class AvatarPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::media::avatar::AvatarPlugin"; }
};

}  // namespace quon_engine::features::media::avatar
