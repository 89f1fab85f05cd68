#include "x11_settings.hpp"

#include <gtest/gtest.h>

namespace windowing::detail {
namespace {

TEST(X11Settings, XftDpiFromTheResourceString) {
  const std::pair<const char*, std::optional<double>> rows[] = {
      {"Xft.dpi:\t144\n", 144.0},
      {"Xft.antialias:\t1\nXft.dpi:\t96\nXft.hinting:\t1\n", 96.0},
      {"Xft.dpi: 120.5", 120.5},
      {"Xft.dpi:\tabc\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\t-96\n", std::nullopt},
      {"Xft.dpi:\t96x\n", std::nullopt},
      {"Xcursor.size:\t24\nmyXft.dpi:\t200\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, dpi] : rows) EXPECT_EQ(parse_xft_dpi(text), dpi) << text;
}

}  // namespace
}  // namespace windowing::detail
