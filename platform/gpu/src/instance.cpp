// Instance: picks among the Vulkan backend and the no-op backend.

#include "gpu/device.hpp"
#include "gpu/recording.hpp"
#include "vulkan/vk_instance.hpp"

namespace gpu {
namespace {

class InstanceImpl final : public Instance {
 public:
  explicit InstanceImpl(const InstanceDesc& desc) : desc_(desc) {
    // vulkan_ stays null when the Vulkan bit is not requested; both methods below test it before
    // use.
    if (desc.backends & backend::VULKAN) vulkan_ = vulkan::create_instance(desc);
  }

  base::Result<std::unique_ptr<Adapter>, Error> request_adapter(const AdapterOptions& options) override {
    // Holds the reason reported on failure. With VULKAN and NOOP requested, noop_enabled false and
    // a failing Vulkan request, the caller gets Vulkan's own error and not this general one.
    Error last{ErrorKind::Unsupported, "no backend in the requested set is available"};
    if (vulkan_) {
      auto a = vulkan::request_adapter(vulkan_, options);
      if (a) return a;
      last = a.error();
    }
    // The no-op backend answers last, so that any real GPU wins.
    if ((desc_.backends & backend::NOOP) && desc_.noop_enabled) return recording::create_noop_adapter();
    return base::Err{last};
  }

  base::Result<std::unique_ptr<Surface>, Error> create_surface(const NativeWindow& window) override {
    // The no-op backend offers no surfaces, so an instance with only that backend ends here.
    if (!vulkan_) return base::Err{Error{ErrorKind::Surface, "no backend that supports surfaces"}};
    return vulkan::create_surface(vulkan_, window);
  }

 private:
  InstanceDesc desc_;
  std::shared_ptr<vulkan::InstanceShared> vulkan_;
};

}  // namespace

std::unique_ptr<Instance> Instance::create(const InstanceDesc& desc) { return std::make_unique<InstanceImpl>(desc); }

}  // namespace gpu
