/*
 * Turns cursor icon components into native window cursors in two steps. A system in Last picks a
 * choice for each window whose icon changed or still waits for its image, and leaves it in a
 * PendingCursor component. A second step, which needs the event loop to create custom cursors,
 * moves that choice out and sets it on the native window. Both share the custom cursor cache: the
 * first looks there to skip converting an image again, the second fills it. Removing an icon
 * queues the default cursor by the same route.
 */
#include "event_loop_bridge/cursor.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "base/log.hpp"
#include "ecs/app/app.hpp"
#include "event_loop_bridge/windows.hpp"

namespace event_loop_bridge::cursor {

namespace {
QUON_LOG_TARGET("event_loop_bridge::cursor")

std::string asset_text(const sp::AssetId<sp::Image>& id) {
  const sp::UntypedAssetId& u = id.untyped();
  if (u.is_uuid()) return "AssetId<Image>(uuid)";
  return "AssetId<Image>(" + std::to_string(u.index().index) + "v" + std::to_string(u.index().generation) + ")";
}

uint16_t clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

// The choice for one window's icon; none when it cannot be made now.
std::optional<CursorChoice> decide(ecs::Entity entity, const sp::CursorIcon& icon,
                                   const BridgeCustomCursorCache& cache, const sp::Assets<sp::Image>* images,
                                   CursorRetrySet& retry) {
  if (const auto* system = std::get_if<sp::SystemCursorIcon>(&icon.icon)) {
    return CursorChoice{static_cast<windowing::CursorIcon>(*system)};
  }
  if (std::holds_alternative<sp::CustomCursorUrl>(icon.icon)) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      log().error(
          "CustomCursor::Url is not supported on this platform. Falling back to "
          "CursorIcon::System(SystemCursorIcon::Default)");
    }
    return CursorChoice{windowing::CursorIcon::Default};
  }
  const auto& custom = std::get<sp::CustomCursorImage>(icon.icon);
  const CursorImageKey key{custom.image.id(), custom.flip_x, custom.flip_y, custom.rect};
  // Looked up before the image, so a cursor that was already made needs neither the loaded image
  // nor another conversion.
  if (cache.cursors.contains(key)) return CursorChoice{CachedCustomCursor{key}};
  const sp::Image* image = images ? images->get(custom.image.id()) : nullptr;
  if (!image) {
    log().warn("Cursor image {} is not loaded yet and couldn't be used. Trying again next frame.",
               asset_text(custom.image.id()));
    // A missing image is the one failure that is tried again. The failures further down return
    // none without an entry here, so they wait for the icon to change.
    retry.entities.push_back(entity);
    return std::nullopt;
  }
  const sp::URect full{{0, 0}, {image->width(), image->height()}};
  const sp::URect rect = custom.rect.value_or(full);
  // A rect that covers the whole image counts as no sub-image and takes the plain conversion when
  // nothing is flipped.
  const bool sub_image = custom.rect && !(*custom.rect == full);
  std::optional<std::vector<uint8_t>> bytes;
  std::array<uint16_t, 2> hotspot = custom.hotspot;
  // An inverted rect gives 0 here; the bare unsigned subtraction would wrap to a huge size.
  const uint32_t w = rect.max.x >= rect.min.x ? rect.max.x - rect.min.x : 0;
  const uint32_t h = rect.max.y >= rect.min.y ? rect.max.y - rect.min.y : 0;
  if (!custom.flip_x && !custom.flip_y && !sub_image) {
    bytes = windowing::cursor_image_rgba(*image);
  } else {
    bytes = windowing::cursor_image_rgba_region(
        *image, custom.flip_x, custom.flip_y,
        windowing::CursorRect{float(rect.min.x), float(rect.min.y), float(rect.max.x), float(rect.max.y)});
    // The hotspot is mirrored within the cut-out rect, so the rect's size is passed and not the
    // image's.
    hotspot = flipped_hotspot(hotspot, w, h, custom.flip_x, custom.flip_y);
  }
  if (!bytes) {
    log().warn("Cursor image {} not accepted because it's not rgba8 or rgba32float format",
               asset_text(custom.image.id()));
    return std::nullopt;
  }
  auto made = windowing::CustomCursorImage::from_rgba(std::move(*bytes), clamp16(w), clamp16(h), hotspot[0],
                                                      hotspot[1]);
  if (!made) {
    log().warn("Cursor image {} is invalid: {}", asset_text(custom.image.id()), made.error().message);
    return std::nullopt;
  }
  return CursorChoice{NewCustomCursor{key, std::move(made.value())}};
}

}  // namespace

std::array<uint16_t, 2> flipped_hotspot(std::array<uint16_t, 2> hotspot, uint32_t width, uint32_t height, bool flip_x,
                                        bool flip_y) {
  std::array<uint16_t, 2> out = hotspot;
  // Pixel indexes run from 0 to width - 1: at width 32 a hotspot of 5 becomes 31 - 5 = 26. A
  // hotspot of 40 would give -9 and is clamped to 0. The signed arithmetic keeps that step from
  // wrapping.
  if (flip_x) out[0] = clamp16(std::max<int64_t>(int64_t(width) - 1, 0) - hotspot[0]);
  if (flip_y) out[1] = clamp16(std::max<int64_t>(int64_t(height) - 1, 0) - hotspot[1]);
  return out;
}

void update_cursors(ecs::Commands commands,
                    ecs::Query<ecs::Entity, ecs::Ref<sp::CursorIcon>, ecs::With<sp::Window>> windows,
                    ecs::Res<BridgeCustomCursorCache> cache, ecs::Option<ecs::Res<sp::Assets<sp::Image>>> images,
                    ecs::Local<CursorRetrySet> retry) {
  std::vector<ecs::Entity> retrying;
  // Last run's waiting entities are taken out first, because decide() fills the same list for the
  // next run. An entity that has since left the query drops off with the old list.
  retrying.swap(retry->entities);
  const sp::Assets<sp::Image>* assets = images ? &images->get() : nullptr;
  for (auto [entity, icon] : windows) {
    const bool retried = std::find(retrying.begin(), retrying.end(), entity) != retrying.end();
    if (!retried && !icon.is_changed()) continue;
    if (auto choice = decide(entity, icon.get(), *cache, assets, *retry)) {
      commands.entity(entity).insert(PendingCursor{std::move(*choice)});
    }
  }
}

void on_remove_cursor_icon(ecs::On<ecs::Remove, sp::CursorIcon> event, ecs::Commands commands) {
  commands.entity(event.entity()).try_insert(PendingCursor{CursorChoice{windowing::CursorIcon::Default}});
}

void apply_pending_cursors(windowing::ActiveEventLoop& loop, ecs::World& world) {
  auto* table = world.get_non_send<windows::BridgeWindows>();
  auto* cache = world.get_resource<BridgeCustomCursorCache>();
  if (!table || !cache) return;
  windows::BridgeWindows::Borrow borrow(*table, false);
  ecs::SystemState<ecs::Query<ecs::Entity, ecs::Mut<PendingCursor>, ecs::Changed<PendingCursor>>> state(world);
  auto [pending] = state.get(world);
  for (auto [entity, p] : pending) {
    const std::shared_ptr<windowing::Window> native = table->window_for(entity);
    if (!native) continue;
    // The choice is moved out and cleared so that it is applied once, even if the component is
    // visited again. The bypass keeps this write from counting as a change. A window without a
    // native counterpart was skipped before this point and keeps its choice.
    std::optional<CursorChoice> choice = std::move(p.bypass_change_detection().choice);
    p.bypass_change_detection().choice.reset();
    if (!choice) continue;
    if (const auto* cached = std::get_if<CachedCustomCursor>(&*choice)) {
      auto found = cache->cursors.find(cached->key);
      if (!found) {
        log().error("Cursor should have been cached, but was not found");
        continue;
      }
      native->set_cursor(windowing::Cursor{*found});
    } else if (auto* fresh = std::get_if<NewCustomCursor>(&*choice)) {
      auto made = loop.create_custom_cursor(fresh->image);
      if (!made) {
        log().warn("custom cursor could not be created: {}; the window keeps its cursor", made.error().message);
        continue;
      }
      // Stored under the key that decide() looks up, so later icons with that key become cached
      // choices.
      cache->cursors.insert(fresh->key, made.value());
      native->set_cursor(windowing::Cursor{made.value()});
    } else {
      native->set_cursor(windowing::Cursor{std::get<windowing::CursorIcon>(*choice)});
    }
  }
}

void BridgeCursorPlugin::build(ecs::App& app) {
  app.init_resource<BridgeCustomCursorCache>();
  app.add_systems(ecs::Last, ecs::system<&update_cursors>());
  app.add_observer<&on_remove_cursor_icon>();
}

}  // namespace event_loop_bridge::cursor
