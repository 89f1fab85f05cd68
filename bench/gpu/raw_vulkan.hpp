#pragma once
// A bare Vulkan device on lavapipe that records the same work as the GPU
// layer without it: the baseline the benchmarks compare against.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace gpu::bench {

class RawVulkan {
 public:
  RawVulkan();
  ~RawVulkan();
  bool ok() const { return pipeline_ != VK_NULL_HANDLE; }

  // Records `draws` vkCmdDrawIndexed calls into a 1x1 pass and submits them.
  void record_and_submit_draws(std::uint32_t draws);
  // Begins, ends and submits an empty command buffer.
  void submit_empty();
  void wait();

 private:
  VkCommandBuffer begin();
  void submit(VkCommandBuffer cb);

  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory image_memory_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkBuffer buffer_ = VK_NULL_HANDLE;  // uniform + index data
  VkDeviceMemory buffer_memory_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  bool image_ready_ = false;
};

}  // namespace gpu::bench
