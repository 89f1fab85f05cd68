#pragma once
// VideoInputSourceService (cameras) and ScreenInputSourceService (screens
// and windows): the platform services through which the call pipelines open
// video capture sessions. Each holds its own object.
//
// Until the capture backends are installed, both hold
// `UnavailableVideoInputSource`, whose every operation answers NotSupported
// ("video input not available"), never a silent success.
//
// Thread: any; implementations are shared by every pipeline.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "vorla_framework/media/runtime/error.hpp"
#include "vorla_framework/media/runtime/input/session.hpp"

namespace vorla_framework::media::runtime::input::video::source {

class VideoInputSource {
 public:
  virtual ~VideoInputSource() = default;
  virtual base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open(std::string_view source_id) = 0;
};

class UnavailableVideoInputSource final : public VideoInputSource {
 public:
  base::Result<std::unique_ptr<VideoCaptureSession>, MediaError> open(std::string_view) override {
    return base::Err{MediaError{MediaErrorKind::NotSupported, "video input not available"}};
  }
};

struct VideoInputSourceService {
  std::shared_ptr<VideoInputSource> source = std::make_shared<UnavailableVideoInputSource>();
};

struct ScreenInputSourceService {
  std::shared_ptr<VideoInputSource> source = std::make_shared<UnavailableVideoInputSource>();
};

}  // namespace vorla_framework::media::runtime::input::video::source
