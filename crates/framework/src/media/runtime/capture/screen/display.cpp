#include "vorla_framework/media/runtime/capture/screen/display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "x11.hpp"

namespace vorla_framework::media::runtime::capture::screen {
namespace {

QUON_LOG_TARGET("vorla_framework::media::runtime::capture::screen")

double dpi_scale(Display* d) {
  // The string belongs to Xlib and must not be freed. It is null when no resources were loaded on
  // the root window, which then means scale 1.
  const char* resources = XResourceManagerString(d);
  if (resources == nullptr) return 1.0;
  const std::string_view text(resources);
  const auto at = text.find("Xft.dpi:");
  if (at == std::string_view::npos) return 1.0;
  // The 16 characters after the 8-character key hold the number; atof skips leading blanks and
  // stops at the line end. "Xft.dpi:\t144" gives 144 / 96 = 1.5, and text that is no number gives
  // 0 and so scale 1.
  const double dpi = std::atof(std::string(text.substr(at + 8, 16)).c_str());
  return dpi > 0.0 ? dpi / 96.0 : 1.0;
}

// Computes the rate from the mode timing, since RandR stores no rate: a dot clock of 148500000
// over 2200 x 1125 total pixels gives 60 Hz. An output without a CRTC, or a mode with zero totals,
// falls back to 60.
double refresh_of(Display* d, Window root, RROutput output) {
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (res == nullptr) return 60.0;
  double rate = 0.0;
  if (XRROutputInfo* out = XRRGetOutputInfo(d, res, output)) {
    // An output that is connected but switched off has no CRTC, so there is no mode to look up.
    if (out->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
        for (int m = 0; m < res->nmode; ++m) {
          const XRRModeInfo& mode = res->modes[m];
          if (mode.id == crtc->mode && mode.hTotal != 0 && mode.vTotal != 0) {
            rate = double(mode.dotClock) / (double(mode.hTotal) * double(mode.vTotal));
          }
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(out);
  }
  XRRFreeScreenResources(res);
  return rate > 0.0 ? rate : 60.0;
}

std::string executable_of(unsigned long pid) {
  if (pid == 0) return {};
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminating zero, so the path is bounded by `n` below. It fails when the
  // process is gone or belongs to another user, and the name is then empty.
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string_view path(buf, std::size_t(n));
  const auto slash = path.rfind('/');
  return base::utf8::to_valid_lossy(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Either variable is enough. The lookup is passed in, so the decision can be made on an
// environment other than the process's own.
bool wayland_session(const std::function<const char*(const char*)>& getenv) {
  const char* type = getenv("XDG_SESSION_TYPE");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (type != nullptr && std::strcmp(type, "wayland") == 0) || (wayland != nullptr && *wayland != '\0');
}

bool wayland_session() {
  return wayland_session([](const char* name) { return std::getenv(name); });
}

MediaError wayland_unavailable() {
  return MediaError{MediaErrorKind::NotSupported, "screen capture is not available in a Wayland session"};
}

base::Result<std::vector<DisplayInfo>, MediaError> list_displays() {
  // An X connection may well open under Wayland through XWayland, so the session is checked before
  // connecting rather than inferred from a failure.
  if (wayland_session()) return base::Err{wayland_unavailable()};
  x11::Connection c;
  if (!c) return base::Err{MediaError::platform_error("x11", "cannot open the X display")};
  Display* d = c.get();
  const Window root = DefaultRootWindow(d);
  // Xft.dpi is one setting for the whole X display, so every monitor reported below gets the same
  // scale.
  const double scale = dpi_scale(d);
  std::vector<DisplayInfo> out;
  // Held to the end of the function, as the RandR calls below may be this connection's first. It
  // is declared after `c`, so it is released before the connection closes and takes the lock
  // itself.
  const std::lock_guard extensions(x11::extension_lock());
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int n = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &n)) {
      for (int i = 0; i < n; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        DisplayInfo info;
        if (char* name = XGetAtomName(d, m.name)) {
          info.name = base::utf8::to_valid_lossy(name);
          XFree(name);
        }
        // The identifier is the first output's id, or the monitor's name atom when it has no
        // outputs; the fallback below uses the root window's id.
        info.monitor = m.noutput > 0 ? std::uint64_t(m.outputs[0]) : std::uint64_t(m.name);
        info.scale = scale;
        info.refresh_rate = m.noutput > 0 ? refresh_of(d, root, m.outputs[0]) : 60.0;
        info.left = m.x;
        info.top = m.y;
        info.width = m.width;
        info.height = m.height;
        info.primary = m.x == 0 && m.y == 0;
        out.push_back(std::move(info));
      }
      XRRFreeMonitors(monitors);
    }
  }
  // Reached when RandR is missing or reports no active monitor, so a successful result holds at
  // least one entry.
  if (out.empty()) {
    DisplayInfo whole;
    whole.name = "screen";
    whole.monitor = root;
    whole.scale = scale;
    whole.width = DisplayWidth(d, DefaultScreen(d));
    whole.height = DisplayHeight(d, DefaultScreen(d));
    whole.primary = true;
    out.push_back(std::move(whole));
  }
  return out;
}

base::Result<std::vector<WindowInfo>, MediaError> list_windows() {
  if (wayland_session()) return base::Err{wayland_unavailable()};
  x11::Connection c;
  if (!c) return base::Err{MediaError::platform_error("x11", "cannot open the X display")};
  Display* d = c.get();
  const Window root = DefaultRootWindow(d);
  const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  const Atom net_wm_state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);

  std::vector<Window> candidates;
  if (auto listed = x11::long_property(d, root, client_list, XA_WINDOW)) {
    // The window manager's list holds only the windows it manages, so panels' popups and other
    // unmanaged children need no sorting out here.
    candidates.assign(listed->begin(), listed->end());
  } else {
    // No window manager: the top-level windows are the root's children.
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &root_return, &parent, &children, &n) != 0 && children != nullptr) {
      candidates.assign(children, children + n);
      XFree(children);
    }
  }

  std::vector<WindowInfo> out;
  for (const Window w : candidates) {
    // A window may vanish while it is read: its errors are trapped and it is
    // skipped.
    x11::ErrorTrap trap(d);
    XWindowAttributes attrs{};
    // Override-redirect windows are menus and tooltips that bypass the window manager. Each
    // `continue` in this loop destroys the trap, which ends it before the next window starts its
    // own.
    if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.override_redirect) continue;
    bool minimized = false;
    if (auto states = x11::long_property(d, w, net_wm_state, XA_ATOM)) {
      for (const auto s : *states) minimized = minimized || s == hidden;
    }
    // The type of the WM_STATE property is the WM_STATE atom itself, hence the same atom twice.
    // Its first item is the state.
    if (auto state = x11::long_property(d, w, wm_state, wm_state); state && !state->empty()) {
      minimized = minimized || (*state)[0] == IconicState;
    }
    // A minimized window is usually unmapped, so it is kept although it is not viewable; other
    // unmapped windows are dropped.
    if (attrs.map_state != IsViewable && !minimized) continue;
    Window owner = None;
    // Dialogs that name an owner window are left out.
    if (XGetTransientForHint(d, w, &owner) != 0 && owner != None) continue;
    auto title = x11::text_property(d, w, net_wm_name);
    if (!title) title = x11::text_property(d, w, XA_WM_NAME);
    if (!title || base::utf8::trim_white_space(*title).empty()) continue;
    WindowInfo info;
    info.title = std::move(*title);
    info.handle = w;
    info.minimized = minimized;
    Window child = None;
    int x = 0, y = 0;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    info.left = x;
    info.top = y;
    info.width = attrs.width > 0 ? std::uint32_t(attrs.width) : 0;
    info.height = attrs.height > 0 ? std::uint32_t(attrs.height) : 0;
    if (auto pid = x11::long_property(d, w, net_wm_pid, XA_CARDINAL); pid && !pid->empty()) {
      info.executable = executable_of((*pid)[0]);
    }
    // Checked last, so a window that vanished halfway through is dropped instead of being listed
    // with partial data.
    if (trap.finish() != 0) continue;
    out.push_back(std::move(info));
  }
  log().debug("listed {} shareable windows", out.size());
  return out;
}

}  // namespace vorla_framework::media::runtime::capture::screen
