#pragma once
// A GPU request for start-up tests: lavapipe with the validation layers on,
// every message kept so that the test can fail on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/device.hpp"
#include "gpu_fixture.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::testing {

struct ValidationMessages {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> take() {
    std::lock_guard guard(mutex);
    return std::move(messages);
  }
};

inline gpu::GpuRequest validated_lavapipe(std::shared_ptr<ValidationMessages> sink) {
  return [sink](uint32_t) -> base::Result<gpu::GpuHandles, gpu::GpuStartupError> {
    ::gpu::test::use_lavapipe();
    ::gpu::InstanceDesc desc;
    desc.backends = ::gpu::backend::VULKAN;
    desc.validation = true;
    desc.on_validation_message = [sink](std::string_view text) {
      std::lock_guard guard(sink->mutex);
      sink->messages.emplace_back(text);
    };
    std::shared_ptr<::gpu::Instance> instance = ::gpu::Instance::create(desc);
    auto adapter = instance->request_adapter({.force_fallback_adapter = true});
    if (!adapter) return base::Err{gpu::GpuStartupError{gpu::GpuStartupErrorKind::NoAdapter, adapter.error().message}};
    return gpu::open_gpu(instance, std::shared_ptr<::gpu::Adapter>(std::move(*adapter)));
  };
}

// Pixel tests of the offscreen frame: a runtime of width × height on
// validated lavapipe and a render world holding the frame's plans and the
// external images. Any validation message fails the test at tear-down.
class OffscreenGpuTest : public ::testing::Test {
 protected:
  void start(uint32_t width, uint32_t height) {
    gpu::ReactiveGpuSettings settings;
    settings.width = width;
    settings.height = height;
    settings.backend_mask = ::gpu::backend::VULKAN;
    settings.state_flag = 0;
    auto rt = gpu::initialize_gpu(settings, metrics_, validated_lavapipe(validation_));
    ASSERT_TRUE(rt) << rt.error().message;
    rt_ = std::make_unique<gpu::GpuRuntime>(std::move(*rt));
    world_.init_resource<plan::GpuWritePlan>();
    world_.init_resource<plan::RetainedFramePlan>();
    world_.init_resource<external::ReactiveExternalImages>();
  }

  void TearDown() override {
    rt_.reset();
    for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
  }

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
