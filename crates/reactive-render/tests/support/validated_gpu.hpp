#pragma once
// A GPU request for start-up tests: lavapipe with the validation layers on,
// every message kept so that the test can fail on it. The bodies live in
// validated_gpu.cpp; a test that works with the runtime itself includes
// "reactive_render/gpu/startup.hpp".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "reactive_render/gpu/gpu_plugin.hpp"

namespace reactive_render::gpu {
struct GpuHandles;
struct GpuStartupError;
struct GpuRuntime;
}  // namespace reactive_render::gpu

namespace reactive_render::testing {

struct ValidationMessages {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> take() {
    std::lock_guard guard(mutex);
    return std::move(messages);
  }
};

// The device request of lavapipe with validation, each message kept in
// `sink` (the `gpu::GpuRequest` of start-up).
std::function<base::Result<gpu::GpuHandles, gpu::GpuStartupError>(uint32_t backends)> validated_lavapipe(
    std::shared_ptr<ValidationMessages> sink);

// Pixel tests of the offscreen frame: a runtime of width × height on
// validated lavapipe and a render world holding the frame's plans and the
// external images. Any validation message fails the test at tear-down.
class OffscreenGpuTest : public ::testing::Test {
 protected:
  OffscreenGpuTest();
  ~OffscreenGpuTest() override;

  void start(uint32_t width, uint32_t height);
  void TearDown() override;

  // The 8-bit sRGB encoding of a linear value, as the present pass writes it.
  static uint8_t srgb_byte(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(s * 255.0f));
  }

  std::shared_ptr<ValidationMessages> validation_ = std::make_shared<ValidationMessages>();
  gpu::ReactiveGpuMetrics metrics_;
  std::unique_ptr<gpu::GpuRuntime> rt_;
  ecs::World world_;
};

}  // namespace reactive_render::testing
