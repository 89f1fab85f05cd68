#pragma once
// Independent answers for the font tests: HarfBuzz's hb-shape command line
// and ICU's line breaks through python3-icu. Both are optional tools; a test
// that needs a missing one skips.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vorla_framework::font::testing {

inline constexpr const char* DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* DEJAVU_SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

inline std::optional<std::string> run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The text as a single-quoted shell word.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct HbGlyph {
  uint32_t glyph, cluster;
  int32_t dx, dy, ax;
  friend bool operator==(const HbGlyph&, const HbGlyph&) = default;
};

// hb-shape shapes each line of its text on its own: pass text without line
// ends (see `hb_shape_lines`).
inline std::optional<std::vector<HbGlyph>> hb_shape(const std::string& font, const std::string& text) {
  auto json = run_command("hb-shape --no-glyph-names --utf8-clusters --output-format=json " + font + " " + shell_quote(text) + " 2>/dev/null");
  if (!json) return std::nullopt;
  std::vector<HbGlyph> glyphs;
  for (std::size_t at = json->find("{\"g\":"); at != std::string::npos; at = json->find("{\"g\":", at + 1)) {
    unsigned g = 0, cl = 0;
    int dx = 0, dy = 0, ax = 0;
    if (std::sscanf(json->c_str() + at, "{\"g\":%u,\"cl\":%u,\"dx\":%d,\"dy\":%d,\"ax\":%d", &g, &cl, &dx, &dy, &ax) == 5)
      glyphs.push_back(HbGlyph{g, cl, dx, dy, ax});
  }
  return glyphs;
}

// Each line of `text` shaped alone, with clusters counted from the start of
// the whole text; a line end gets no glyph.
inline std::optional<std::vector<HbGlyph>> hb_shape_lines(const std::string& font, const std::string& text) {
  std::vector<HbGlyph> all;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      auto line = hb_shape(font, text.substr(start, end - start));
      if (!line) return std::nullopt;
      for (auto g : *line) {
        g.cluster += static_cast<uint32_t>(start);
        all.push_back(g);
      }
    }
    start = end + 1;
  }
  return all;
}

// ICU's line-break opportunities (UTF-16 offsets, the text's end included)
// and whether each is a hard break.
struct IcuBreak {
  uint32_t pos;
  bool hard;
};
inline std::optional<std::vector<IcuBreak>> icu_line_breaks(const std::string& text) {
  const std::string script =
      "import sys, icu\n"
      "t = sys.argv[1]\n"
      "b = icu.BreakIterator.createLineInstance(icu.Locale.getRoot())\n"
      "b.setText(icu.UnicodeString(t))\n"
      "for p in b: print(p, 1 if 100 <= b.getRuleStatus() < 200 else 0)\n";
  auto out = run_command("/usr/bin/python3 -c " + shell_quote(script) + " " + shell_quote(text) + " 2>/dev/null");
  if (!out) return std::nullopt;
  std::vector<IcuBreak> breaks;
  unsigned pos = 0, hard = 0;
  const char* p = out->c_str();
  int used = 0;
  while (std::sscanf(p, "%u %u%n", &pos, &hard, &used) == 2) {
    breaks.push_back({pos, hard != 0});
    p += used;
  }
  return breaks;
}

}  // namespace vorla_framework::font::testing
