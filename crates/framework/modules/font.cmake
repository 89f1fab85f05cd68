# font (vorla_font): the font database and text layout over FreeType,
# HarfBuzz and ICU (vorla_framework::font). Pure code with no ECS.
find_package(Freetype REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUON_HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
quon_library(vorla_font
  SOURCES
    src/font/font_database.cpp
    src/font/shaping.cpp
    src/font/text_layout.cpp
    src/font/glyph_atlas.cpp
    src/font/editable_text.cpp
  DEPS quon_base quon_raster
  PRIVATE_DEPS Freetype::Freetype PkgConfig::QUON_HARFBUZZ ICU::uc ICU::i18n)

quon_tests(vorla_font_tests
  SOURCES
    tests/font/font_database_test.cpp
    tests/font/text_layout_test.cpp
    tests/font/glyph_atlas_test.cpp
    tests/font/editable_text_test.cpp
  DEPS vorla_font quon_base_testing Freetype::Freetype PkgConfig::QUON_HARFBUZZ ICU::uc ICU::i18n)

# libFuzzer target (built with -DQUON_FUZZ=ON, see cmake/QuonCommon.cmake).
quon_fuzz_target(vorla_font_layout_fuzz SOURCES fuzz/font/layout_fuzz_main.cpp DEPS vorla_font)
# Edit sequences with pre-edits and pointer hits; carets and anchors checked
# after every step.
quon_fuzz_target(vorla_font_editor_fuzz SOURCES fuzz/font/editor_fuzz_main.cpp DEPS vorla_font)
