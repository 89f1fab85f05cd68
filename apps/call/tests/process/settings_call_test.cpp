// The call settings dialog and the share picker in a real call: a
// `quon-call` window creates a call on the local call service and
// quon-call-headless joins it, on the X display of scripts/test-env. The
// dialog is opened with the control bar's settings button and driven by
// keys; its pages are read with OCR (most of their texts are labels, which
// the accessibility tree does not list; the status line and the figures are
// read from the tree as well), and what the window sends is read from
// the headless's reports of the pictures it receives. Screenshots and logs
// stay in the test's folder when it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/null_sink.hpp"
#include "window_process.hpp"

// Xlib last: its macros clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace call::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* TAB_ROLE = "page tab";

// Camera "Low" asks for the 480p capture size, 854 x 480; a picture of
// another shape is fitted inside it, 16:9 pictures exactly.
constexpr int LOW_WIDTH = 854, LOW_HEIGHT = 480;

// The sizes of the pictures of each remote video track, as the headless
// reported them in its "picture" lines, in report order.
struct Picture {
  std::string track, kind;  // kind "Video" (a camera) or "ScreenShare"
  int width = 0, height = 0;
};
std::vector<Picture> pictures(const std::vector<headless::Fields>& lines) {
  std::vector<Picture> out;
  for (const auto& l : lines) {
    out.push_back({l.at("track"), l.at("kind"), std::stoi(l.at("width")), std::stoi(l.at("height"))});
  }
  return out;
}

// The OCR's known confusions on these pages, and nothing more: in a card's
// title "t" read for "i" ("recetving") or that "i" dropped ("receving"); in
// a figure letters read for the digits they resemble ("b4" for 64, "o" for
// 0, "l" or "i" for 1, "s" for 5). A figure still has to read as a number with its unit, so a wrong
// value is never taken for a right one.
bool title_word(const std::string& read, const std::string& word) {
  const auto same = [&](const std::string& r) {
    if (r.size() != word.size()) return false;
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i] != word[i] && !(r[i] == 't' && word[i] == 'i')) return false;
    }
    return true;
  };
  if (same(read)) return true;
  // The thin "i" after "rece" is also dropped ("receving").
  const size_t thin = word.find("recei");
  if (thin == std::string::npos || read.size() + 1 != word.size()) return false;
  return read.compare(0, thin + 4, word, 0, thin + 4) == 0 &&
         read.compare(thin + 4, std::string::npos, word, thin + 5, std::string::npos) == 0;
}
std::optional<double> read_bitrate(const std::string& value) {
  const std::regex figure("([0-9a-z.]+?)(mbps|kbps|bps)");
  std::smatch m;
  if (!std::regex_search(value, m, figure) || m.position(0) != 0) return std::nullopt;
  std::string number = m[1];
  for (char& c : number) {
    switch (c) {
      case 'b': c = '6'; break;
      case 'o': c = '0'; break;
      case 'l':
      case 'i': c = '1'; break;
      case 's': c = '5'; break;
      default: break;
    }
  }
  if (!std::regex_match(number, std::regex("[0-9]+(\\.[0-9]+)?"))) return std::nullopt;
  const double scale = m[2] == "bps" ? 1 : m[2] == "kbps" ? 1e3 : 1e6;
  return std::stod(number) * scale;
}

// The bit rate a stats card's "Bitrate" row shows, in bits per second, from
// the OCR's words of the page: the card's title (`kind`, then `direction`
// on the same line), the first "Bitrate" below it, and the value right of
// that on the same line (a figure and its unit, read apart or as one
// word). Nothing when the card or its row is not read.
std::optional<double> card_bitrate(const std::vector<Word>& words, const std::string& kind,
                                   const std::string& direction) {
  const auto same_line = [](const Word& a, const Word& b) { return std::abs(a.centre_y() - b.centre_y()) <= 6; };
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i].text != kind || !title_word(words[i + 1].text, direction) || !same_line(words[i], words[i + 1])) {
      continue;
    }
    const Word* row = nullptr;
    for (const Word& w : words) {
      if (w.text == "bitrate" && w.top > words[i].bottom && (row == nullptr || w.top < row->top)) row = &w;
    }
    if (row == nullptr) return std::nullopt;
    std::vector<const Word*> right;
    for (const Word& w : words) {
      if (same_line(w, *row) && w.left >= row->right) right.push_back(&w);
    }
    std::sort(right.begin(), right.end(), [](const Word* a, const Word* b) { return a->left < b->left; });
    std::string value;
    for (size_t k = 0; k < right.size() && k < 2; ++k) value += right[k]->text;
    return read_bitrate(value);
  }
  return std::nullopt;
}

// The confusions taken, and the misreadings that must stay misread.
TEST(SettingsCallReading, BitRatesTakeOnlyTheOcrsKnownConfusions) {
  struct Case {
    const char* text;
    std::optional<double> bps;
  };
  const Case cases[] = {
      {"64kbps", 64e3},     {"b4kbps", 64e3},   {"1.2mbps", 1.2e6}, {"l.2mbps", 1.2e6}, {"999bps", 999.0},
      {"1o0kbps", 100e3},   {"s12kbps", 512e3}, {"kbps", {}},        {"6x4kbps", {}},     {"64", {}},
      {"1.23mbpsx", 1.23e6}, {"..kbps", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_bitrate(c.text), c.bps) << c.text;
  EXPECT_TRUE(title_word("recetving", "receiving"));
  EXPECT_TRUE(title_word("receving", "receiving"));
  EXPECT_FALSE(title_word("recving", "receiving"));
  EXPECT_FALSE(title_word("receing", "receiving"));
  EXPECT_TRUE(title_word("sending", "sending"));
  EXPECT_FALSE(title_word("sending", "receiving"));
  EXPECT_FALSE(title_word("recelving", "receiving"));
}

// A window of one flat colour, none of the call screen's, on the X screen
// beside the call window: the share picker's thumbnail of the screen shows
// it as a patch of that colour. No window manager runs on the test display,
// so it is placed where it is asked to be.
class Marker {
 public:
  static constexpr unsigned char RED = 255, GREEN = 0, BLUE = 255;
  Marker(Display* dpy, int x, int y, int size) : dpy_(dpy) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = (static_cast<unsigned long>(RED) << 16) | (GREEN << 8) | BLUE;
    window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(size),
                            static_cast<unsigned>(size), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(dpy, window_);
    XSync(dpy, False);
  }
  ~Marker() {
    XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  Marker(const Marker&) = delete;
  Marker& operator=(const Marker&) = delete;

 private:
  Display* dpy_;
  ::Window window_ = 0;
};

// The bounding box of the marker's colour in a screenshot (exact colour,
// within 24 per channel for the scaled thumbnail's blended pixels: only
// the patch's inside counts), and how many pixels have it.
struct Patch {
  int left = 0, top = 0, right = 0, bottom = 0;
  size_t pixels = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};
Patch marker_patch(const Screenshot& shot) {
  Patch p{shot.width, shot.height, 0, 0, 0};
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned char* c = shot.pixel(x, y);
      if (c[0] < Marker::RED - 24 || c[1] > Marker::GREEN + 24 || c[2] < Marker::BLUE - 24) continue;
      p.left = std::min(p.left, x);
      p.top = std::min(p.top, y);
      p.right = std::max(p.right, x + 1);
      p.bottom = std::max(p.bottom, y + 1);
      ++p.pixels;
    }
  }
  return p;
}

class SettingsCall : public CallWindowProcess {
 protected:
  void SetUp() override {
    CallWindowProcess::SetUp();
    // Nothing here counts updates; the trace would only fill the disk.
    frame_trace = false;
    // The windows switch their cameras on: the test pattern stands in.
    synthetic_camera = true;
  }

  // The service, window A and the headless with `options` in one call: A
  // creates it, the headless joins by the code A's accessibility tree
  // names.
  void enter_call(const std::vector<std::string>& options) {
    service = start_service(QUON_TEST_SERVICE_BINARY, dir.path());
    ASSERT_TRUE(service) << read_text(dir.path() / "service.log");
    ASSERT_TRUE(start_headless(options)) << headless_log();
    open_window("a", "0,0");
    ASSERT_NE(at->x, 0u) << log_of(*at);
    ASSERT_TRUE(shows("connect", {"Connect", "Dev cert hash"})) << last_text;
    ASSERT_TRUE(connect_to_service()) << last_text << " / focus " << last_focus;
    ASSERT_TRUE(tab_to("Create call")) << last_focus;
    tap(dpy, "space");
    std::optional<std::string> code;
    const std::string label = std::string(LABEL_ROLE) + "\t";
    const std::string copy = std::string(BUTTON_ROLE) + "\tCopy call code";
    wait_until(
        [&] {
          const std::vector<std::string> nodes = accessible_nodes();
          last_nodes.clear();
          for (size_t i = 0; i < nodes.size(); ++i) {
            last_nodes += "[" + nodes[i] + "]";
            if (i + 1 < nodes.size() && nodes[i + 1] == copy && nodes[i].rfind(label, 0) == 0) {
              code = nodes[i].substr(label.size());
            }
          }
          return code.has_value();
        },
        SCREEN_LIMIT);
    ASSERT_TRUE(code) << last_nodes;
    tell_headless("join " + *code);
    ASSERT_EQ(headless_call_code(), code) << headless_log();
    ASSERT_TRUE(wait_until([&] { return remote_count() == 1; }, SCREEN_LIMIT)) << headless_log();
  }

  // Opens the settings dialog with the control bar's button; true once its
  // rail shows.
  bool open_settings() {
    if (!focus(dpy, at->x) || !tab_to(BUTTON_ROLE, "Settings", 60)) return false;
    tap(dpy, "space");
    return accessible({{TAB_ROLE, "Stats"}});
  }
  // Shows the dialog's page `name` by its rail item.
  bool show_page(const std::string& name) {
    if (!tab_to(TAB_ROLE, name, 60)) return false;
    tap(dpy, "Return");
    return true;
  }
  // The headless's picture reports.
  std::vector<Picture> received() { return pictures(headless_reports("picture")); }
  // Waits until a node of A's accessibility tree matches `line` with groups
  // that `fits`; the labels starting with `seen` meanwhile go to last_nodes.
  bool reads(const std::regex& line, const std::string& seen, const std::function<bool(const std::smatch&)>& fits) {
    return wait_until(
        [&] {
          last_nodes.clear();
          for (const std::string& node : accessible_nodes()) {
            if (node.rfind("label\t" + seen, 0) == 0) last_nodes += "[" + node + "]";
            std::smatch m;
            if (std::regex_match(node, m, line) && fits(m)) return true;
          }
          return false;
        },
        SCREEN_LIMIT);
  }
};

// The stats page of A, with the headless's camera and microphone sending:
// the receiving audio and camera cards show non-zero bit rates. The page
// scrolls; its lower cards are brought up with the wheel.
TEST_F(SettingsCall, TheStatsPageShowsThePeersAudioAndCameraWithTheirBitRates) {
  ASSERT_NO_FATAL_FAILURE(enter_call({"--synthetic-camera", "--synthetic-mic", "--no-neural-audio"}));
  tell_headless("camera on");
  tell_headless("mic on");
  ASSERT_TRUE(open_settings()) << last_focus << last_nodes;
  ASSERT_TRUE(show_page("Stats")) << last_focus;
  std::map<std::string, double> read;
  const int middle_x = window_width() / 2, middle_y = window_height() / 2;
  int turns = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<Word> words =
            light_words(dpy, at->x, dir.path() / ("a-stats" + std::to_string(turns % 4) + ".png"));
        last_text.clear();
        for (const Word& w : words) last_text += w.text + " ";
        for (const char* card : {"audio", "camera"}) {
          if (const auto rate = card_bitrate(words, card, "receiving"); rate && *rate > 0) read[card] = *rate;
        }
        if (read.size() == 2) return true;
        // The page scrolls down towards its end and starts again from the top.
        scroll(dpy, at->x, middle_x, middle_y, ++turns % 4 == 0 ? -20 : 3);
        return false;
      },
      SCREEN_LIMIT))
      << last_text;
  // The page's summary, as an assistive tool reads it: at least the peer's
  // two tracks, and what comes down at a non-zero rate.
  const std::regex summary("label\t([0-9]+) tracks · ([0-9.]+) (bps|kbps|Mbps) up · ([0-9.]+) (bps|kbps|Mbps) down");
  EXPECT_TRUE(reads(summary, "", [](const std::smatch& m) { return std::stoi(m[1]) >= 2 && std::stod(m[4]) > 0; }))
      << last_nodes;
  // The cards' figures, as an assistive tool reads them: each is a label
  // named by its value and described by its row, in card order; a card's
  // bit rate comes first, and the row after it tells the card's kind.
  std::map<std::string, std::string> card;
  EXPECT_TRUE(wait_until(
      [&] {
        card.clear();
        last_nodes.clear();
        const std::vector<std::string> nodes = described_nodes();
        std::string rate;
        for (size_t i = 0; i < nodes.size(); ++i) {
          const size_t tab = nodes[i].rfind('\t');
          if (tab == std::string::npos || nodes[i].rfind("label\t", 0) != 0) continue;
          last_nodes += "[" + nodes[i] + "]";
          const std::string value = nodes[i].substr(6, tab - 6), row = nodes[i].substr(tab + 1);
          if (row == "Bitrate") rate = value;
          if (row == "Audio RTT") card["audio"] = rate;
          if (row == "Frame rate") card["camera"] = rate, card["fps"] = value;
        }
        const auto positive = [](const std::string& text) {
          std::smatch figure;
          return std::regex_match(text, figure, std::regex("([0-9.]+) (bps|kbps|Mbps)")) && std::stod(figure[1]) > 0;
        };
        return card.size() == 3 && positive(card["audio"]) && positive(card["camera"]);
      },
      SCREEN_LIMIT))
      << last_nodes;
  // The headless's camera draws 30 pictures a second.
  const std::regex fps("([0-9]+) fps");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(card["fps"], m, fps)) << card["fps"];
  EXPECT_GT(std::stoi(m[1]), 0);
  EXPECT_LE(std::stoi(m[1]), 31) << "pictures, not records, a second";
}

// Camera "Low" on A's camera page: the running call follows, and the
// headless receives A's camera at the 480p size. (The Tab presses that
// reach the page pass over the preset bar; they must leave it showing no
// preset, or the click on "Low" would change nothing.)
TEST_F(SettingsCall, TheLowCameraPresetSendsThePeer480pPictures) {
  ASSERT_NO_FATAL_FAILURE(enter_call({"--read-video"}));
  ASSERT_TRUE(focus(dpy, at->x));
  ASSERT_TRUE(tab_to(BUTTON_ROLE, "Camera", 60)) << last_focus;
  tap(dpy, "space");
  std::string camera;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const Picture& p : received()) {
          if (p.kind == "Video") camera = p.track;
        }
        return !camera.empty();
      },
      SCREEN_LIMIT))
      << headless_log();

  ASSERT_TRUE(open_settings()) << last_focus << last_nodes;
  ASSERT_TRUE(show_page("Camera")) << last_focus;
  // The preset bar's segments take no keyboard focus: "Low" is clicked
  // where the OCR reads it.
  std::optional<std::pair<int, int>> low;
  ASSERT_TRUE(wait_until([&] { return (low = light_word(dpy, at->x, dir.path() / "a-camera.png", "Low")).has_value(); },
                         SCREEN_LIMIT));
  click(dpy, at->x, low->first, low->second);
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<Picture> now = received();
        return std::any_of(now.begin(), now.end(), [&](const Picture& p) {
          return p.kind == "Video" && p.width == LOW_WIDTH && p.height == LOW_HEIGHT;
        });
      },
      SCREEN_LIMIT))
      << headless_log();
}

// The camera page's status line against what the call carries: A's camera
// on, the line names the height of the pictures the headless receives
// from A's encoder (not the stored 2160p wish) and a frame rate.
TEST_F(SettingsCall, TheCameraStatusLineTellsTheSizeTheEncoderSends) {
  ASSERT_NO_FATAL_FAILURE(enter_call({"--read-video"}));
  ASSERT_TRUE(focus(dpy, at->x));
  ASSERT_TRUE(tab_to(BUTTON_ROLE, "Camera", 60)) << last_focus;
  tap(dpy, "space");
  // The height of the newest camera picture the headless received (the
  // encoder may adapt), 0 before the first.
  int height = 0;
  const auto newest_height = [&] {
    for (const Picture& p : received()) {
      if (p.kind == "Video") height = p.height;
    }
    return height;
  };
  ASSERT_TRUE(wait_until([&] { return newest_height() != 0; }, SCREEN_LIMIT)) << headless_log();

  ASSERT_TRUE(open_settings()) << last_focus << last_nodes;
  ASSERT_TRUE(show_page("Camera")) << last_focus;
  // The line reads "Sending {height}p · {fps} fps · {rate}" with the spaces
  // taken out. On the dialog's patterned fill the OCR reads 0 as o, 1 as l
  // or i, 5 as s, and 6, 8, b and & for one another (1080 as 1060, 8 as &):
  // figures are compared with each such group taken as one digit, which
  // still tells every picture height apart.
  const std::regex line("sending([0-9oilsb&]{3,4})p.([0-9oilsb&]{1,3})fps");
  const auto fold = [](std::string text) {
    for (char& c : text) {
      c = c == 'o'                            ? '0'
          : (c == 'l' || c == 'i')            ? '1'
          : c == 's'                          ? '5'
          : (c == '6' || c == 'b' || c == '&') ? '8'
                                              : c;
    }
    return text;
  };
  EXPECT_TRUE(wait_until(
      [&] {
        last_text = light_text(dpy, at->x, dir.path() / "a-camera-line.png");
        std::smatch m;
        if (!std::regex_search(last_text, m, line)) return false;
        return fold(m[1]) == fold(std::to_string(newest_height())) && std::stoi(fold(m[2])) > 0;
      },
      SCREEN_LIMIT))
      << last_text << " / received height " << height;
  // An assistive tool reads the same line, exactly, with a frame rate and
  // a bit rate the encoder measured.
  const std::regex spoken("label\tSending ([0-9]+)p · ([0-9]+) fps · ([0-9.]+) (bps|kbps|Mbps)");
  EXPECT_TRUE(reads(spoken, "Sending",
                    [&](const std::smatch& m) {
                      return std::stoi(m[1]) == newest_height() && std::stoi(m[2]) > 0 && std::stod(m[3]) > 0;
                    }))
      << last_nodes << " / received height " << height;
}

// The share picker, opened from the screen page's source button: the X
// screen is listed with its thumbnail (the marker window shows in it as a
// square patch), Share sends the screen to the headless at the screen's
// size, and Cancel on a second opening ends the preview captures: none
// starts after it.
TEST_F(SettingsCall, ThePickerShowsTheScreenShareSendsItCancelEndsThePreview) {
  ASSERT_NO_FATAL_FAILURE(enter_call({"--read-video"}));
  const int screen_width = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screen_height = DisplayHeight(dpy, DefaultScreen(dpy));
  // Right of the window, on the part of the screen it leaves free.
  const int marker = 200;
  Marker shown(dpy, screen_width - marker - 40, 40, marker);
  ASSERT_EQ(marker_patch(grab(dpy, at->x)).pixels, 0u) << "the call screen itself shows the marker's colour";

  const auto show_screen_page = [&] {
    ASSERT_TRUE(open_settings()) << last_focus << last_nodes;
    ASSERT_TRUE(show_page("Screen")) << last_focus;
  };
  const auto open_picker = [&](bool page_shown) {
    if (!page_shown) {
      ASSERT_NO_FATAL_FAILURE(show_screen_page());
    }
    ASSERT_TRUE(tab_to(BUTTON_ROLE, "Choose display or window", 60)) << last_focus;
    tap(dpy, "space");
    ASSERT_TRUE(wait_until([&] { return occurrences(last_text = light_text(dpy, at->x, dir.path() / "a-picker.png"),
                                                    "shareyourscreen") > 0; },
                           SCREEN_LIMIT))
        << last_text;
  };
  // The thumbnail: a square patch of the marker's colour (the screen is
  // scaled alike both ways), a few pixels across at least.
  Patch patch;
  const auto thumbnail_shows = [&] {
    return wait_until(
        [&] {
          patch = marker_patch(grab(dpy, at->x));
          return patch.pixels >= 16 && std::abs(patch.width() - patch.height()) <= 1;
        },
        SCREEN_LIMIT);
  };
  ASSERT_NO_FATAL_FAILURE(open_picker(false));
  ASSERT_TRUE(thumbnail_shows()) << patch.width() << "x" << patch.height() << " " << patch.pixels;

  // The screen's cell is chosen by a click on its thumbnail; Share sends it.
  click(dpy, at->x, (patch.left + patch.right) / 2, (patch.top + patch.bottom) / 2);
  ASSERT_TRUE(tab_to(BUTTON_ROLE, "Share", 60)) << last_focus;
  tap(dpy, "space");
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<Picture> now = received();
        return std::any_of(now.begin(), now.end(), [&](const Picture& p) {
          return p.kind == "ScreenShare" && p.width == screen_width && p.height == screen_height;
        });
      },
      SCREEN_LIMIT))
      << headless_log();
  // The Screen page's line, as an assistive tool reads it, names the height
  // the headless receives and what the encoder measured.
  ASSERT_NO_FATAL_FAILURE(show_screen_page());
  const std::regex sharing("label\tSharing · ([0-9]+)p · ([0-9]+) fps · ([0-9.]+) (bps|kbps|Mbps)");
  EXPECT_TRUE(reads(sharing, "",
                    [&](const std::smatch& m) {
                      return std::stoi(m[1]) == screen_height && std::stoi(m[2]) > 0 && std::stod(m[3]) > 0;
                    }))
      << last_nodes << " / screen height " << screen_height;

  // Every preview capture logs its start; after Cancel none starts.
  const std::string started = "screen capture started @ 5.0 fps";
  ASSERT_NO_FATAL_FAILURE(open_picker(true));
  ASSERT_TRUE(thumbnail_shows()) << patch.width() << "x" << patch.height() << " " << patch.pixels;
  EXPECT_GE(occurrences(log_of(*at), started), 2u) << log_of(*at);
  // The screen's cell is a button of the accessibility tree, named by the
  // screen's title (the last button before the dialog's Cancel), and a Tab
  // stop: the keyboard and an assistive tool reach it.
  std::string cell;
  ASSERT_TRUE(wait_until(
      [&] {
        const std::vector<std::string> nodes = accessible_nodes();
        last_nodes.clear();
        for (const std::string& n : nodes) last_nodes += "[" + n + "]";
        const auto cancel = std::find(nodes.begin(), nodes.end(), std::string(BUTTON_ROLE) + "\tCancel");
        const std::string button = std::string(BUTTON_ROLE) + "\t";
        // Back from Cancel to the tab bar: the grid's cells lie between.
        for (auto it = std::make_reverse_iterator(cancel); it != nodes.rend(); ++it) {
          if (it->rfind("page tab", 0) == 0) return false;
          if (it->rfind(button, 0) == 0 && it->size() > button.size()) {
            cell = it->substr(button.size());
            return cancel != nodes.end();
          }
        }
        return false;
      },
      SCREEN_LIMIT))
      << last_nodes;
  EXPECT_TRUE(tab_to(BUTTON_ROLE, cell, 60)) << cell << ": " << last_focus;
  ASSERT_TRUE(tab_to(BUTTON_ROLE, "Cancel", 60)) << last_focus;
  tap(dpy, "space");
  // The screen is shared by now, so the call screen's own view of it shows
  // the marker too: the dialog's title going tells that the picker closed.
  EXPECT_TRUE(wait_until([&] { return occurrences(last_text = light_text(dpy, at->x, dir.path() / "a-closed.png"),
                                                  "shareyourscreen") == 0; },
                         SCREEN_LIMIT))
      << last_text;
  const size_t after_cancel = occurrences(log_of(*at), started);
  std::this_thread::sleep_for(REST);
  EXPECT_EQ(occurrences(log_of(*at), started), after_cancel) << log_of(*at);
}

// A's microphone switched on in the call: the window (the program
// scripts/launch starts) builds both shipped networks (noise suppression
// and voice detection) from the archives beside it; the Mic page's line names
// the rate its encoder measured, as an assistive tool reads it, while the
// headless's receiving pipeline for it runs; the Screen page says nothing is
// shared, the Recording page that a take writes the audio alone (Record
// video is off), and the Transcription page that this build runs no
// recogniser.
TEST_F(SettingsCall, ThePagesLinesTellWhatTheCallSendsRecordsAndRecognises) {
  ASSERT_NO_FATAL_FAILURE(enter_call({"--no-neural-audio"}));
  ASSERT_TRUE(focus(dpy, at->x));
  ASSERT_TRUE(tab_to(BUTTON_ROLE, "Microphone", 60)) << last_focus;
  tap(dpy, "space");
  // The ticks the headless's pipeline for a remote microphone has run.
  const auto remote_mic_ticks = [&] {
    const size_t reports = headless_reports("counted").size();
    tell_headless("counts");
    wait_until([&] { return headless_reports("counted").size() > reports; }, SCREEN_LIMIT);
    long most = 0;
    for (const auto& t : headless_reports("ticks")) {
      if (t.at("kind") == "Audio" && t.at("side") == "remote") most = std::max(most, std::stol(t.at("ticks")));
    }
    return most;
  };
  ASSERT_TRUE(wait_until([&] { return remote_mic_ticks() > 0; }, SCREEN_LIMIT)) << headless_log();
  for (const char* built : {"DTLN network built", "VAD network built \u2014 Silero"}) {
    EXPECT_TRUE(wait_until([&] { return occurrences(log_of(*at), built) == 1; }, SCREEN_LIMIT))
        << built << "\n" << log_of(*at);
  }
  EXPECT_EQ(occurrences(log_of(*at), "failed to load"), 0u) << log_of(*at);
  EXPECT_EQ(occurrences(log_of(*at), "unavailable \u2014"), 0u) << log_of(*at);

  ASSERT_TRUE(open_settings()) << last_focus << last_nodes;
  ASSERT_TRUE(show_page("Mic")) << last_focus;
  const std::regex spoken("label\tSending Opus ([0-9.]+) kbps");
  EXPECT_TRUE(reads(spoken, "", [](const std::smatch& m) { return std::stod(m[1]) > 0; })) << last_nodes;
  ASSERT_TRUE(show_page("Screen")) << last_focus;
  EXPECT_TRUE(accessible({{LABEL_ROLE, "Not sharing"}})) << last_nodes;
  ASSERT_TRUE(show_page("Recording")) << last_focus;
  const std::regex take("label\tTake · audio only · Opus 48 kHz mono mix · \\.mkv · summary .+");
  EXPECT_TRUE(reads(take, "Take", [](const std::smatch&) { return true; })) << last_nodes;
  ASSERT_TRUE(show_page("Transcription")) << last_focus;
  EXPECT_TRUE(described(std::string(LABEL_ROLE) + "\tUnavailable in this build\tEngine")) << last_nodes;
}

// The index of the playback stream process `pid` has on the sound server,
// "" while it has none.
std::string playback_stream_of(int pid) {
  std::istringstream in(base::testing::command_output("pactl list sink-inputs"));
  std::string index;
  const std::string wanted = "application.process.id = \"" + std::to_string(pid) + "\"";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Sink Input #", 0) == 0) index = line.substr(12);
    if (line.find(wanted) != std::string::npos) return index;
  }
  return {};
}

// The Speaker row names the output A's playback plays on as the sound
// server has it: moved to another sink (as a mixer application moves it),
// the row follows with that sink's description.
TEST_F(SettingsCall, TheSpeakerRowNamesTheSinkThePlaybackPlaysOn) {
  base::testing::NullSink desk("quon_settings_desk", {.channels = 2, .description = "Desk Speakers"});
  ASSERT_TRUE(desk.ok());
  ASSERT_NO_FATAL_FAILURE(enter_call({"--synthetic-mic", "--no-neural-audio"}));
  tell_headless("mic on");
  std::string stream;
  ASSERT_TRUE(wait_until(
      [&] {
        stream = playback_stream_of(at->process->pid());
        return !stream.empty();
      },
      SCREEN_LIMIT))
      << base::testing::command_output("pactl list short sink-inputs");
  ASSERT_TRUE(open_settings()) << last_focus << last_nodes;
  ASSERT_TRUE(show_page("Mic")) << last_focus;
  base::testing::command_output("pactl move-sink-input " + stream + " quon_settings_desk");
  // The picker shows its device as the button that opens its list,
  // described by the row it sits in.
  EXPECT_TRUE(described(std::string(BUTTON_ROLE) + "\tDesk Speakers\tSpeaker")) << last_nodes;
}

}  // namespace
}  // namespace call::testing
