# asset (vorla_framework_asset): the asset store and its sources, the
# download cache with its HTTPS fetch (libcurl), and image decoding (libpng,
# libjpeg-turbo), and the SHA-256 checks of shipped files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

quon_library(vorla_framework_asset
  SOURCES
    src/asset/download.cpp
    src/asset/https_fetch.cpp
    src/asset/source.cpp
    src/asset/store.cpp
    src/asset/image.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins quon_event_loop_bridge
  PRIVATE_DEPS PkgConfig::LIBCURL PNG::PNG JPEG::JPEG)

quon_tests(vorla_framework_asset_tests
  SOURCES
    tests/asset/download_test.cpp
    tests/asset/store_test.cpp
    tests/asset/image_test.cpp
  DEPS vorla_framework_asset quon_base_testing spdlog::spdlog
  LABELS threads)
target_compile_definitions(vorla_framework_asset_tests PRIVATE
  VORLA_ASSET_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/asset"
  # Pillow comes from Debian's python3-pil, so the system interpreter.
  VORLA_SYSTEM_PYTHON="/usr/bin/python3")
