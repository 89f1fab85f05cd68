#pragma once
// Entry points of the Vulkan backend used by gpu::Instance.

#include "gpu/device.hpp"

#include <vulkan/vulkan.h>

#include <memory>
#include <string>

namespace gpu::vulkan {

struct InstanceShared;

// nullptr when no Vulkan 1.3 loader is usable.
std::shared_ptr<InstanceShared> create_instance(const InstanceDesc& desc);
base::Result<std::unique_ptr<Adapter>, Error> request_adapter(const std::shared_ptr<InstanceShared>& instance,
                                                              const AdapterOptions& options);
base::Result<std::unique_ptr<Surface>, Error> create_surface(const std::shared_ptr<InstanceShared>& instance,
                                                             const NativeWindow& window);

// Kept in its own file: the X11 headers define macros (Success, Always)
// that clash with names of the layer.
VkResult create_xlib_surface(VkInstance instance, const NativeWindow& window, VkSurfaceKHR* surface);
// The name the window's display was opened with (":0").
std::string xlib_display_name(const NativeWindow& window);

}  // namespace gpu::vulkan
