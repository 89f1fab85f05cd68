#include "vulkan/vk_shm_present.hpp"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>

namespace gpu::vulkan {

namespace {

// The rectangle covering both (an empty one covers nothing).
PixelRect union_of(PixelRect a, PixelRect b) {
  if (a.width == 0 || a.height == 0) return b;
  if (b.width == 0 || b.height == 0) return a;
  const std::uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const std::uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The part of `r` inside a width x height image.
PixelRect clipped(PixelRect r, std::uint32_t width, std::uint32_t height) {
  if (r.x >= width || r.y >= height) return {};
  return {r.x, r.y, std::min(r.width, width - r.x), std::min(r.height, height - r.y)};
}

// Whether `visual` of `depth` lays out a pixel as the bytes B, G, R, X in
// a 32-bit little-endian word, as a BGRA texture holds it.
bool bgrx_visual(const xcb_setup_t* setup, xcb_visualid_t visual, std::uint8_t depth) {
  if (depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool bpp32 = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
    if (f.data->depth == depth) bpp32 = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
  }
  if (!bpp32) return false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem != 0; xcb_screen_next(&s)) {
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem != 0; xcb_depth_next(&d)) {
      if (d.data->depth != depth) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != visual) continue;
        // A direct-colour visual (the windowing library's choice, for gamma
        // ramps) lays pixels out alike, through the window's colour map.
        const bool colour =
            v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
        return colour && v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
      }
    }
  }
  return false;
}

}  // namespace

struct ShmPresenter::State {
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  std::uint8_t completion_event = 0;
  // The attached segment: its server id, its mapping and its size in pixels.
  xcb_shm_seg_t seg = 0;
  bool attached = false;
  std::byte* data = nullptr;
  std::uint32_t width = 0, height = 0;
  // Puts the server has not finished reading.
  std::uint32_t pending = 0;
  // What the server reported uncovered since the last put.
  PixelRect exposed;
  // The window's size, as its configure events tell it.
  Extent3d shown{0, 0, 1};
  bool failed = false;

  ~State() {
    drop_segment();
    if (conn == nullptr) return;
    if (gc != 0) xcb_free_gc(conn, gc);
    xcb_disconnect(conn);
  }

  void handle(xcb_generic_event_t* ev) {
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == 0) {
      // A put into a window that is gone, or a segment the server refused:
      // no completion follows.
      failed = true;
      pending = 0;
    } else if (type == completion_event) {
      if (pending > 0) --pending;
    } else if (type == XCB_EXPOSE) {
      const auto* e = reinterpret_cast<const xcb_expose_event_t*>(ev);
      exposed = union_of(exposed, PixelRect{e->x, e->y, e->width, e->height});
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(ev);
      if (e->window == window) shown = {e->width, e->height, 1};
    } else if (type == XCB_DESTROY_NOTIFY) {
      failed = true;
      pending = 0;
    }
    std::free(ev);
  }

  void drain() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) handle(ev);
    if (xcb_connection_has_error(conn)) failed = true;
  }

  // Waits until the server has read every put.
  bool settle() {
    while (pending > 0 && !failed) {
      xcb_generic_event_t* ev = xcb_wait_for_event(conn);
      if (ev == nullptr) {
        failed = true;
        break;
      }
      handle(ev);
    }
    return !failed;
  }

  void drop_segment() {
    if (conn != nullptr) settle();
    if (attached && conn != nullptr && !failed) xcb_shm_detach(conn, seg);
    attached = false;
    if (data != nullptr) shmdt(data);
    data = nullptr;
    width = height = 0;
  }
};

ShmPresenter::ShmPresenter(std::unique_ptr<State> state) : s_(std::move(state)) {}
ShmPresenter::~ShmPresenter() = default;

std::unique_ptr<ShmPresenter> ShmPresenter::open(const char* display_name, std::uint32_t window) {
  auto s = std::make_unique<State>();
  s->conn = xcb_connect(display_name, nullptr);
  if (xcb_connection_has_error(s->conn)) return nullptr;
  s->window = window;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(s->conn, &xcb_shm_id);
  if (ext == nullptr || !ext->present) return nullptr;
  s->completion_event = static_cast<std::uint8_t>(ext->first_event + XCB_SHM_COMPLETION);
  free(xcb_shm_query_version_reply(s->conn, xcb_shm_query_version(s->conn), nullptr));

  xcb_get_window_attributes_reply_t* attrs =
      xcb_get_window_attributes_reply(s->conn, xcb_get_window_attributes(s->conn, window), nullptr);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(s->conn, xcb_get_geometry(s->conn, window), nullptr);
  const bool layout = attrs != nullptr && geometry != nullptr &&
                      bgrx_visual(xcb_get_setup(s->conn), attrs->visual, geometry->depth);
  free(attrs);
  free(geometry);
  if (!layout) return nullptr;

  s->gc = xcb_generate_id(s->conn);
  const std::uint32_t no_exposures = 0;
  xcb_create_gc(s->conn, s->gc, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  // This connection's own interest in the window: the windowing library's
  // selection is untouched. A resize between the read above and this
  // selection would go untold: the size is read again once selected.
  const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(s->conn, window, XCB_CW_EVENT_MASK, &events);
  if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(s->conn, xcb_get_geometry(s->conn, window), nullptr)) {
    s->shown = {g->width, g->height, 1};
    free(g);
  }
  std::unique_ptr<ShmPresenter> p(new ShmPresenter(std::move(s)));
  // A server on another machine offers the extension but cannot attach.
  if (!p->resize(1, 1)) return nullptr;
  return p;
}

std::optional<Extent3d> ShmPresenter::window_size() {
  s_->drain();
  if (s_->failed) return std::nullopt;
  return s_->shown;
}

bool ShmPresenter::resize(std::uint32_t width, std::uint32_t height) {
  State& s = *s_;
  if (s.failed) return false;
  if (s.data != nullptr && width == s.width && height == s.height) return true;
  s.drop_segment();
  const std::size_t bytes = std::max<std::size_t>(std::size_t{width} * height * 4, 4096);
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* data = shmat(id, nullptr, 0);
  if (data == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  s.seg = xcb_generate_id(s.conn);
  xcb_generic_error_t* error = xcb_request_check(s.conn, xcb_shm_attach_checked(s.conn, s.seg, id, 1));
  // Gone once both sides detach.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    free(error);
    shmdt(data);
    s.failed = true;
    return false;
  }
  s.attached = true;
  s.data = static_cast<std::byte*>(data);
  s.width = width;
  s.height = height;
  return true;
}

std::span<std::byte> ShmPresenter::pixels() {
  if (s_->data == nullptr || !s_->settle()) return {};
  return {s_->data, std::size_t{s_->width} * s_->height * 4};
}

void ShmPresenter::put(PixelRect area) {
  State& s = *s_;
  if (s.failed || s.data == nullptr) return;
  s.drain();
  const PixelRect exposed = s.exposed;
  s.exposed = {};
  const auto send = [&](PixelRect part) {
    const PixelRect r = clipped(part, s.width, s.height);
    if (r.width == 0 || r.height == 0) return;
    xcb_shm_put_image(s.conn, s.window, s.gc, static_cast<std::uint16_t>(s.width),
                      static_cast<std::uint16_t>(s.height), static_cast<std::uint16_t>(r.x),
                      static_cast<std::uint16_t>(r.y), static_cast<std::uint16_t>(r.width),
                      static_cast<std::uint16_t>(r.height), static_cast<std::int16_t>(r.x),
                      static_cast<std::int16_t>(r.y), 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 1, s.seg, 0);
    ++s.pending;
  };
  send(area);
  // Apart, unless the changed part holds it: their common bounds could be
  // most of the window.
  if (union_of(area, exposed) != area) send(exposed);
  xcb_flush(s.conn);
}

bool ShmPresenter::usable() const { return !s_->failed; }

}  // namespace gpu::vulkan
