/*
 * Opens a Vulkan device on a fallback adapter with validation on, and gives pixel tests a runtime
 * on it. One shared sink links the parts: start() hands it to the request, the instance's callback
 * appends to it under its mutex, and TearDown() turns what it holds into test failures. A test
 * calls start() before it uses rt_ or the plans in world_, since construction sets up neither.
 */
#include "support/validated_gpu.hpp"

#include "gpu/device.hpp"
#include "gpu_fixture.hpp"
#include "reactive_render/gpu/startup.hpp"

namespace reactive_render::testing {

gpu::GpuRequest validated_lavapipe(std::shared_ptr<ValidationMessages> sink) {
  // Here, on the thread that builds the app, and not in the request: the
  // request runs on the GPU start-up thread, beside threads reading the
  // environment, where setting a variable is unsafe.
  ::gpu::test::use_lavapipe();
  // The backend mask passed in is ignored, as the instance is fixed to Vulkan below.
  return [sink](uint32_t) -> base::Result<gpu::GpuHandles, gpu::GpuStartupError> {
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

OffscreenGpuTest::OffscreenGpuTest() = default;
OffscreenGpuTest::~OffscreenGpuTest() = default;

void OffscreenGpuTest::start(uint32_t width, uint32_t height) {
  gpu::ReactiveGpuSettings settings;
  settings.width = width;
  settings.height = height;
  settings.backend_mask = ::gpu::backend::VULKAN;
  settings.state_flag = 0;
  auto rt = gpu::initialize_gpu(settings, metrics_, validated_lavapipe(validation_));
  // A failed assertion returns from start() only; the calling test goes on with rt_ null unless it
  // checks for a fatal failure.
  ASSERT_TRUE(rt) << rt.error().message;
  rt_ = std::make_unique<gpu::GpuRuntime>(std::move(*rt));
  world_.init_resource<plan::GpuWritePlan>();
  world_.init_resource<plan::RetainedFramePlan>();
  world_.init_resource<external::ReactiveExternalImages>();
}

void OffscreenGpuTest::TearDown() {
  // The runtime goes first, so that messages reported while it is destroyed are in the sink before
  // the sink is drained.
  rt_.reset();
  for (const std::string& m : validation_->take()) ADD_FAILURE() << "validation: " << m;
}

}  // namespace reactive_render::testing
