/*
 * Holds the two Xlib-dependent steps of surface creation: wrapping a window and its display in a
 * Vulkan surface, and reading the display's name, where a null name becomes an empty string.
 */
#include "vulkan/vk_instance.hpp"

#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

namespace gpu::vulkan {

VkResult create_xlib_surface(VkInstance instance, const NativeWindow& window, VkSurfaceKHR* surface) {
  VkXlibSurfaceCreateInfoKHR ci{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
  ci.dpy = static_cast<Display*>(window.xlib_display);
  ci.window = static_cast<Window>(window.xlib_window);
  return vkCreateXlibSurfaceKHR(instance, &ci, nullptr, surface);
}

std::string xlib_display_name(const NativeWindow& window) {
  const char* name = DisplayString(static_cast<Display*>(window.xlib_display));
  return name != nullptr ? name : "";
}

}  // namespace gpu::vulkan
