#pragma once
// The renderer benches' GPU: lavapipe (Mesa's software Vulkan driver)
// without the validation layers, so both sides of a ratio run at the
// device's own speed.

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "reactive_render/gpu/startup.hpp"

namespace quon_bench {

inline reactive_render::gpu::GpuRequest lavapipe() {
  namespace rr = reactive_render;
  return [](uint32_t) -> base::Result<rr::gpu::GpuHandles, rr::gpu::GpuStartupError> {
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (std::filesystem::exists(icd)) setenv("VK_ICD_FILENAMES", icd, 1);
    std::shared_ptr<gpu::Instance> instance = gpu::Instance::create({gpu::backend::VULKAN, false, false, {}});
    auto adapter = instance->request_adapter({.force_fallback_adapter = true});
    if (!adapter) {
      return base::Err{rr::gpu::GpuStartupError{rr::gpu::GpuStartupErrorKind::NoAdapter, adapter.error().message}};
    }
    return rr::gpu::open_gpu(instance, std::shared_ptr<gpu::Adapter>(std::move(*adapter)));
  };
}

}  // namespace quon_bench
