# asset (vorla_framework_asset): the asset store and its sources, the
# download cache with its HTTPS fetch (libcurl), and the SHA-256 checks of
# shipped files. Image decoding lives below the renderer, in
# quon_image_codec (crates/image-codec).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS SSL Crypto)

quon_library(vorla_framework_asset
  SOURCES
    src/asset/download.cpp
    src/asset/https_fetch.cpp
    src/asset/source.cpp
    src/asset/store.cpp
  DEPS quon_base quon_ecs quon_ecs_plugins quon_event_loop_bridge
  PRIVATE_DEPS PkgConfig::LIBCURL OpenSSL::SSL OpenSSL::Crypto)

quon_tests(vorla_framework_asset_tests
  SOURCES
    tests/asset/download_test.cpp
    tests/asset/store_test.cpp
  DEPS vorla_framework_asset quon_base_testing spdlog::spdlog
  LABELS threads)
target_compile_definitions(vorla_framework_asset_tests PRIVATE
  VORLA_ASSET_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/asset")
