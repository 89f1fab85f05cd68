#pragma once
// Cursor icons of windows: `update_cursors` (last schedule) decides what
// each window's cursor should be and records it in `PendingCursor`;
// `apply_pending_cursors`, run by the update step after each full update
// with the event loop at hand, creates custom cursors and sets them.
//
// Custom cursors are kept in `BridgeCustomCursorCache`, bounded (least
// recently used out past 64 entries), so an application cycling through
// many images does not hold every platform cursor for ever.
//
// Main thread only.

#include <optional>
#include <variant>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/std_plugins/asset.hpp"
#include "ecs/std_plugins/image.hpp"
#include "ecs/std_plugins/window.hpp"
#include "windowing/backend.hpp"
#include "windowing/cursor_image.hpp"

namespace event_loop_bridge::cursor {

namespace sp = ecs::std_plugins;

// What identifies a custom cursor made from an image.
struct CursorImageKey {
  sp::AssetId<sp::Image> image;
  bool flip_x = false;
  bool flip_y = false;
  std::optional<sp::URect> rect;
  friend bool operator==(const CursorImageKey&, const CursorImageKey&) = default;
};

struct CachedCustomCursor {
  CursorImageKey key;
};
struct NewCustomCursor {
  CursorImageKey key;
  windowing::CustomCursorImage image;
};
using CursorChoice = std::variant<CachedCustomCursor, NewCustomCursor, windowing::CursorIcon>;

// A cursor decided for a window but not applied yet.
struct PendingCursor {
  std::optional<CursorChoice> choice;
};

struct BridgeCustomCursorCache {
  windowing::CustomCursorCache<CursorImageKey> cursors{windowing::CustomCursorCache<CursorImageKey>::DEFAULT_CAPACITY};
};

// Windows whose cursor image was not loaded yet (a system local).
struct CursorRetrySet {
  std::vector<ecs::Entity> entities;
};

void update_cursors(ecs::Commands commands,
                    ecs::Query<ecs::Entity, ecs::Ref<sp::CursorIcon>, ecs::With<sp::Window>> windows,
                    ecs::Res<BridgeCustomCursorCache> cache, ecs::Option<ecs::Res<sp::Assets<sp::Image>>> images,
                    ecs::Local<CursorRetrySet> retry);

// A removed cursor icon resets the window to the default system cursor.
void on_remove_cursor_icon(ecs::On<ecs::Remove, sp::CursorIcon> event, ecs::Commands commands);

// Applies every changed `PendingCursor` to its platform window.
void apply_pending_cursors(windowing::ActiveEventLoop& loop, ecs::World& world);

// The hotspot of a mirrored image: x → max(width − 1, 0) − x (and y alike),
// clamped to 0..65535.
std::array<uint16_t, 2> flipped_hotspot(std::array<uint16_t, 2> hotspot, uint32_t width, uint32_t height, bool flip_x,
                                        bool flip_y);

struct BridgeCursorPlugin : ecs::Plugin {
  void build(ecs::App& app) override;
  std::string name() const override { return "event_loop_bridge::cursor::BridgeCursorPlugin"; }
};

}  // namespace event_loop_bridge::cursor
