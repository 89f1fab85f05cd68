// The SDL backend's cursors: the loop's system cursors (the nearest SDL has
// to each cursor icon) and its custom cursors made from images.

#include "sdl_internal.hpp"

namespace windowing::detail {

namespace {

// Turns cursor icons and images into SDL cursors. Icons are first reduced to the few shapes SDL
// offers, and that shape is the key of the loop's cache, filled on first use. Image cursors are
// built anew on each call and handed out in a shared handle that frees them.
SDL_SystemCursor nearest_system_cursor(CursorIcon icon) {
  switch (icon) {
    case CursorIcon::Pointer: case CursorIcon::Grab: case CursorIcon::Grabbing:
      return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Progress:
      return SDL_SYSTEM_CURSOR_WAITARROW;
    case CursorIcon::Wait:
      return SDL_SYSTEM_CURSOR_WAIT;
    case CursorIcon::Cell: case CursorIcon::Crosshair:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::Text: case CursorIcon::VerticalText:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Move: case CursorIcon::AllScroll:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NoDrop: case CursorIcon::NotAllowed:
      return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::EResize: case CursorIcon::WResize: case CursorIcon::EwResize: case CursorIcon::ColResize:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::NResize: case CursorIcon::SResize: case CursorIcon::NsResize: case CursorIcon::RowResize:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::NeResize: case CursorIcon::SwResize: case CursorIcon::NeswResize:
      return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::NwResize: case CursorIcon::SeResize: case CursorIcon::NwseResize:
      return SDL_SYSTEM_CURSOR_SIZENWSE;
    default:
      // Icons with no near shape, the default one included, get the arrow.
      return SDL_SYSTEM_CURSOR_ARROW;
  }
}

}  // namespace

SDL_Cursor* SdlEventLoop::system_cursor(CursorIcon icon) {
  const SDL_SystemCursor id = nearest_system_cursor(icon);
  // Several icons share a slot: Pointer and Grab both use the hand. The loop frees these cursors
  // in its destructor, so callers must not. A failed creation leaves null, which is returned and
  // tried again next time.
  if (!system_cursors_[id]) system_cursors_[id] = SDL_CreateSystemCursor(id);
  return system_cursors_[id];
}

Result<CustomCursor> SdlEventLoop::create_custom_cursor(const CustomCursorImage& image) {
  std::vector<uint8_t> pixels = image.rgba();
  // The surface borrows `pixels` without copying, so the vector must outlive it. The pitch is four
  // bytes a pixel: 128 for a width of 32.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), image.width(), image.height(), 32,
                                                            image.width() * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return base::Err{sdl_error("cannot hold cursor pixels")};
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, image.hotspot_x(), image.hotspot_y());
  // Freed before the cursor is checked, so the failure path releases it too.
  SDL_FreeSurface(surface);
  // SDL also refuses a hotspot that lies outside the image.
  if (!cursor) return base::Err{sdl_error("cannot create cursor")};
  auto impl = std::make_shared<SdlCursor>();
  impl->cursor = cursor;
  // Ids start at 1 and advance only when a cursor was made.
  impl->id = next_cursor_++;
  return CustomCursor(std::move(impl));
}

}  // namespace windowing::detail
