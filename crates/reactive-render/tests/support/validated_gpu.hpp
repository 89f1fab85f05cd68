#pragma once
// A GPU request for start-up tests: lavapipe with the validation layers on,
// every message kept so that the test can fail on it.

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
  return [sink](uint32_t) -> base::Result<gpu::GpuHandles, std::string> {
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
    if (!adapter) return base::Err{adapter.error().message};
    return gpu::open_gpu(instance, std::shared_ptr<::gpu::Adapter>(std::move(*adapter)));
  };
}

}  // namespace reactive_render::testing
