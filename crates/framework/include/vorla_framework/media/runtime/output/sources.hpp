#pragma once
// ScreenSourceEnumeratorService: lists the screens and windows that can be
// shared.
//
// Until the enumerator backend is installed, the service holds
// `UnavailableScreenSourceEnumerator`, which answers NotSupported
// ("screen source enumeration not available").
//
// Thread: any.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/frame.hpp"
#include "vorla_framework/media/runtime/output/sources/screen_source.hpp"

namespace vorla_framework::media::runtime::output::sources {

class ScreenSourceEnumerator {
 public:
  virtual ~ScreenSourceEnumerator() = default;
  // Displays first, then windows, each in ascending id order.
  virtual base::Result<std::vector<ScreenSourceInfo>, MediaError> list_sources() = 0;
  // Thumbnails of the listed sources; none on this platform.
  virtual std::vector<std::vector<std::uint8_t>> thumbnails() = 0;
  // True once a thumbnails request since the last listing was answered
  // without thumbnails.
  virtual bool thumbnails_unavailable() const = 0;
  // One preview of a listed source, fitted within `bound` pixels; none when
  // it cannot be captured (the default: no preview capture). Two calls may
  // run at once, from any thread.
  virtual std::optional<input::VideoFrame> capture_thumbnail(std::uint64_t /*id*/, ScreenSourceKind /*kind*/,
                                                             std::uint32_t /*bound*/) {
    return std::nullopt;
  }
  // True once preview capture has failed for the whole pass.
  virtual bool thumbnails_failed() const { return thumbnails_unavailable(); }
};

class UnavailableScreenSourceEnumerator final : public ScreenSourceEnumerator {
 public:
  base::Result<std::vector<ScreenSourceInfo>, MediaError> list_sources() override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "screen source enumeration not available"}};
  }
  std::vector<std::vector<std::uint8_t>> thumbnails() override { return {}; }
  bool thumbnails_unavailable() const override { return true; }
};

struct ScreenSourceEnumeratorService {
  std::shared_ptr<ScreenSourceEnumerator> enumerator = std::make_shared<UnavailableScreenSourceEnumerator>();
};

}  // namespace vorla_framework::media::runtime::output::sources
