#pragma once
// GifPlugin: animated-picture search and trending through the service, the
// results as pushes into `GifResults`, and the pictures' bytes over HTTPS:
// previews through the shared DownloadCache (joined, kept), message media
// into `MessageMediaCache`. Nothing is decoded here; the bytes come from the
// network, so a preview or picture shown from them is decoded with
// `image_codec::NETWORK_DECODE_BUDGET`.
//
// Downloads run on the I/O task pool and report through bounded external
// queues (32 previews, 16 media); a result that does not fit is dropped with
// a warning. A media download whose result was dropped marks its `MediaFetch`
// so that `receive_media` removes it and a later intent may try again.
// Downloads go only to origins the service named (MediaAccess: the media
// base and the origins of GIF results); any other address fails before
// connecting. Previews are capped at 8,388,608 bytes ("GIF preview exceeds
// 8388608 bytes"), media at 16,777,216 ("image exceeds 16777216 bytes").
//
// `GifResults` and `MessageMediaCache` are emptied when another account
// signs in. `MessageMediaCache` keeps at most `max_bytes` (64 MiB by default),
// least recently used out first; a buffer larger than that is not kept.
//
// Thread: main thread; downloads on I/O workers.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "ecs/ecs.hpp"
#include "ecs/fwd.hpp"
#include "ecs/plugin.hpp"
#include "quon_engine/features/components.hpp"
#include "quon_engine/features/gif/event.hpp"
#include "vorla_framework/asset/bytes.hpp"

namespace quon_engine::features::gif {

using vorla_framework::asset::SharedBytes;

class MessageMediaCache {
 public:
  static constexpr std::uint64_t DEFAULT_MAX_BYTES = 64ull << 20;
  struct Entry {
    SharedBytes bytes;
    std::uint64_t generation = 0;
  };

  explicit MessageMediaCache(std::uint64_t max_bytes = DEFAULT_MAX_BYTES) : max_bytes_(max_bytes) {}
  // Marks the entry most recently used.
  const Entry* get(const std::string& key);
  bool contains(const std::string& key) const { return entries_.contains(key); }
  // Stores under the next generation (never 0), replacing an older entry.
  void insert(const std::string& key, SharedBytes bytes);
  void clear();
  std::uint64_t total_bytes() const { return total_; }
  std::size_t size() const { return entries_.size(); }
  std::uint64_t generation() const { return generation_; }
  void set_generation(std::uint64_t g) { generation_ = g; }

 private:
  struct Held {
    Entry entry;
    std::list<std::string>::iterator at;
  };
  std::uint64_t max_bytes_;
  std::uint64_t total_ = 0;
  std::uint64_t generation_ = 0;
  std::list<std::string> order_;  // most recently used first
  std::unordered_map<std::string, Held> entries_;
};

struct MediaFetch {
  std::string key;
  // Set by the download when its result could not be queued.
  std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
};

struct PreviewReady {
  std::string url;
  base::Result<SharedBytes, std::string> result = base::Err{std::string()};
};
struct MediaReady {
  std::string key;
  base::Result<SharedBytes, std::string> result = base::Err{std::string()};
  ecs::Entity fetch_entity;
};

inline constexpr std::uint64_t PREVIEW_MAX_BYTES = 8'388'608;
inline constexpr std::uint64_t MEDIA_MAX_BYTES = 16'777'216;

class GifPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "quon_engine::features::gif::GifPlugin"; }
};

}  // namespace quon_engine::features::gif
