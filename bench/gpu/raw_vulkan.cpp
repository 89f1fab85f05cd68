/*
 * Issues plain Vulkan calls as the yardstick for the GPU layer: a pass of indexed draws into a 1x1
 * image, or an empty command buffer. The constructor creates every object once, so the timed
 * methods only record and submit. Both submission methods go through begin and submit, which share
 * a single command buffer and a single fence. A caller therefore has to call wait after each
 * submission and before the next one. Construction stops early if there is no instance, CPU device
 * or logical device, and the destructor copes with such a partly built object.
 */
#include "raw_vulkan.hpp"

#include "quon_gpu_bench_shaders.hpp"

#include <cstring>
#include <vector>

namespace gpu::bench {
namespace {

// Returns the first memory type that the resource allows and that has all the wanted properties.
// Bit i of bits stands for type i: with bits = 0b110, type 0 is skipped even if its properties
// fit, and type 1 is taken only if it has every flag in want.
std::uint32_t memory_type(VkPhysicalDevice pd, std::uint32_t bits, VkMemoryPropertyFlags want) {
  VkPhysicalDeviceMemoryProperties props{};
  vkGetPhysicalDeviceMemoryProperties(pd, &props);
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) return i;
  return 0;
}

// Wraps SPIR-V words in a module. The size is in bytes, not words, as codeSize requires, which is
// why callers pass sizeof the array.
VkShaderModule module(VkDevice d, const std::uint32_t* words, std::size_t bytes) {
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = bytes;
  ci.pCode = words;
  VkShaderModule m = VK_NULL_HANDLE;
  vkCreateShaderModule(d, &ci, nullptr, &m);
  return m;
}

}  // namespace

RawVulkan::RawVulkan() {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  // Version 1.3 is requested because dynamic rendering, used below in place of render pass
  // objects, is core from that version.
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  if (vkCreateInstance(&ici, nullptr, &instance_) != VK_SUCCESS) return;
  std::uint32_t n = 0;
  // The first call only fetches the count; the second fills the vector sized from it.
  vkEnumeratePhysicalDevices(instance_, &n, nullptr);
  std::vector<VkPhysicalDevice> pds(n);
  vkEnumeratePhysicalDevices(instance_, &n, pds.data());
  for (VkPhysicalDevice pd : pds) {
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(pd, &p);
    // Software drivers such as lavapipe report the CPU type. There is no break, so with several
    // such devices the last one listed is used.
    if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) physical_ = pd;
  }
  if (physical_ == VK_NULL_HANDLE) return;
  float priority = 1;
  // queueFamilyIndex stays zero from the initialiser, which matches the family 0, queue 0 fetched
  // by vkGetDeviceQueue below.
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  // Has to be enabled explicitly: vkCmdBeginRendering and a pipeline created without a render pass
  // both depend on it.
  f13.dynamicRendering = VK_TRUE;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.pNext = &f13;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  if (vkCreateDevice(physical_, &dci, nullptr, &device_) != VK_SUCCESS) return;
  vkGetDeviceQueue(device_, 0, 0, &queue_);
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets begin reset the one command buffer individually; without this flag vkResetCommandBuffer
  // is not allowed on it.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  vkCreateCommandPool(device_, &pci, nullptr, &pool_);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool_;
  ai.commandBufferCount = 1;
  vkAllocateCommandBuffers(device_, &ai, &cb_);
  // Created unsignalled, so the first submission can use it straight away and the first wait
  // blocks until that work is done.
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  vkCreateFence(device_, &fci, nullptr, &fence_);

  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  // A single pixel keeps rasterisation work tiny, leaving command recording and submission as the
  // main cost.
  ii.extent = {1, 1, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  vkCreateImage(device_, &ii, nullptr, &image_);
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(device_, image_, &req);
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  // The image is never mapped, so device-local memory is enough. Its size and permitted types come
  // from the requirements query, which must precede the allocation.
  mai.memoryTypeIndex = memory_type(physical_, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  vkAllocateMemory(device_, &mai, nullptr, &image_memory_);
  vkBindImageMemory(device_, image_, image_memory_, 0);
  VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vci.image = image_;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = ii.format;
  vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCreateImageView(device_, &vci, nullptr, &view_);

  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = 4096;
  // One buffer serves both purposes: uniform data from offset 0 and indices from offset 1024.
  bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  vkCreateBuffer(device_, &bci, nullptr, &buffer_);
  // req and mai are reused from the image; both the size and the memory type index are overwritten
  // before the next allocation.
  vkGetBufferMemoryRequirements(device_, buffer_, &req);
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = memory_type(physical_, req.memoryTypeBits,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  vkAllocateMemory(device_, &mai, nullptr, &buffer_memory_);
  vkBindBufferMemory(device_, buffer_, buffer_memory_, 0);
  void* mapped = nullptr;
  // Mapping is possible because the memory is host-visible, and being host-coherent it needs no
  // explicit flush before the device reads it.
  vkMapMemory(device_, buffer_memory_, 0, VK_WHOLE_SIZE, 0, &mapped);
  std::memset(mapped, 0, 4096);
  std::uint32_t indices[4] = {0, 1, 2, 3};
  // The indices occupy bytes 1024 to 1039, clear of the 32-byte uniform window at the start. The
  // same offset is passed to vkCmdBindIndexBuffer, so change both together.
  std::memcpy(static_cast<char*>(mapped) + 1024, indices, sizeof indices);
  vkUnmapMemory(device_, buffer_memory_);

  // The dynamic descriptor type has to be the same in this layout, the pool size and the write
  // below, and it obliges every bind to supply one offset.
  VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo slci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  slci.bindingCount = 1;
  slci.pBindings = &binding;
  vkCreateDescriptorSetLayout(device_, &slci, nullptr, &set_layout_);
  // Sized for exactly the one set allocated here; the set is released with the pool.
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1};
  VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  dpci.maxSets = 1;
  dpci.poolSizeCount = 1;
  dpci.pPoolSizes = &size;
  vkCreateDescriptorPool(device_, &dpci, nullptr, &descriptor_pool_);
  VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  dsai.descriptorPool = descriptor_pool_;
  dsai.descriptorSetCount = 1;
  dsai.pSetLayouts = &set_layout_;
  vkAllocateDescriptorSets(device_, &dsai, &set_);
  // The range is the 32 bytes visible from the dynamic offset, not the whole buffer.
  VkDescriptorBufferInfo info{buffer_, 0, 32};
  VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set_;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  w.pBufferInfo = &info;
  vkUpdateDescriptorSets(device_, 1, &w, 0, nullptr);
  VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  plci.setLayoutCount = 1;
  plci.pSetLayouts = &set_layout_;
  vkCreatePipelineLayout(device_, &plci, nullptr, &layout_);

  namespace sh = gpu::bench_shaders;
  VkShaderModule vs = module(device_, sh::rect_vert, sizeof sh::rect_vert);
  VkShaderModule fs = module(device_, sh::rect_frag, sizeof sh::rect_frag);
  // Each element needs its own sType, so both are spelled out; a single initialiser would leave
  // the second zero.
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs;
  stages[1].pName = "main";
  // Left empty: no vertex buffers are bound, so the vertex shader can work only from built-in
  // indices and the uniform block.
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  // Four indices per draw form a strip of two triangles, that is, one quad.
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are given. The viewport and scissor values are dynamic state and have to be
  // set in each command buffer before drawing.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Must be set even for filled triangles, since zero is not a valid width without the wide-lines
  // feature. The zeroed fields mean fill mode and no culling.
  rs.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  // 15 is the R, G, B and A bits together. A zero mask would discard all colour output.
  blend.colorWriteMask = 15;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  VkDynamicState dyn_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dyn.dynamicStateCount = 2;
  dyn.pDynamicStates = dyn_states;
  // Must equal the format of the view attached when rendering begins, because no render pass
  // object ties the two together.
  VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;
  VkGraphicsPipelineCreateInfo gci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gci.pNext = &rendering;
  gci.stageCount = 2;
  gci.pStages = stages;
  gci.pVertexInputState = &vi;
  gci.pInputAssemblyState = &ia;
  gci.pViewportState = &vp;
  gci.pRasterizationState = &rs;
  gci.pMultisampleState = &ms;
  gci.pColorBlendState = &cb;
  gci.pDynamicState = &dyn;
  gci.layout = layout_;
  vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &gci, nullptr, &pipeline_);
  // Modules are needed only while the pipeline is being created, so they can go at once.
  vkDestroyShaderModule(device_, vs, nullptr);
  vkDestroyShaderModule(device_, fs, nullptr);
}

RawVulkan::~RawVulkan() {
  if (device_ != VK_NULL_HANDLE) {
    // Objects may not be destroyed while submitted work still uses them, so the device is drained
    // first.
    vkDeviceWaitIdle(device_);
    vkDestroyPipeline(device_, pipeline_, nullptr);
    vkDestroyPipelineLayout(device_, layout_, nullptr);
    // Destroying the descriptor pool also frees the set, and destroying the command pool below
    // frees the command buffer, so neither is released separately.
    vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);
    vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
    vkDestroyBuffer(device_, buffer_, nullptr);
    vkFreeMemory(device_, buffer_memory_, nullptr);
    // The view goes before its image, and the image before the memory bound to it.
    vkDestroyImageView(device_, view_, nullptr);
    vkDestroyImage(device_, image_, nullptr);
    vkFreeMemory(device_, image_memory_, nullptr);
    vkDestroyFence(device_, fence_, nullptr);
    vkDestroyCommandPool(device_, pool_, nullptr);
    vkDestroyDevice(device_, nullptr);
  }
  // Outside the device check, so an instance is released even when no suitable device was found.
  // The device has to be gone by then.
  if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
}

// Reuses the single command buffer, which must not be pending on the queue when it is reset; the
// wait after the previous submission guarantees that.
VkCommandBuffer RawVulkan::begin() {
  vkResetCommandBuffer(cb_, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb_, &bi);
  return cb_;
}

// Ends recording and submits with the shared fence, which must be unsignalled and not in use by an
// earlier submission. It returns without waiting, so callers can time the CPU side alone.
void RawVulkan::submit(VkCommandBuffer cb) {
  vkEndCommandBuffer(cb);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  vkQueueSubmit(queue_, 1, &si, fence_);
}

// Blocks without a practical time limit, then resets the fence for the next submission. Called
// with nothing submitted, it would not return, because nothing would signal the fence.
void RawVulkan::wait() {
  vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX);
  vkResetFences(device_, 1, &fence_);
}

void RawVulkan::record_and_submit_draws(std::uint32_t draws) {
  VkCommandBuffer cb = begin();
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  // UNDEFINED is accepted whatever layout the image was left in and allows its contents to be
  // dropped. That loses nothing, as the attachment is cleared on load.
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image_;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &barrier);
  VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  color.imageView = view_;
  color.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {1, 1}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &color;
  vkCmdBeginRendering(cb, &ri);
  // A negative height starting at y = 1 flips the vertical axis: clip-space y = 1 maps to 1 - 0.5
  // - 0.5 = 0, the top edge, and y = -1 maps to 1, the bottom.
  VkViewport viewport{0, 1, 1, -1, 0, 1};
  vkCmdSetViewport(cb, 0, 1, &viewport);
  VkRect2D scissor{{0, 0}, {1, 1}};
  vkCmdSetScissor(cb, 0, 1, &scissor);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  std::uint32_t offset = 0;
  // One offset for the one dynamic binding. It is bound once before the loop, so each iteration
  // costs a single draw command.
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set_, 1, &offset);
  vkCmdBindIndexBuffer(cb, buffer_, 1024, VK_INDEX_TYPE_UINT32);
  // The loop index is the first instance, so the draws differ in one argument just as the layer's
  // bundle draws do.
  for (std::uint32_t i = 0; i < draws; ++i) vkCmdDrawIndexed(cb, 4, 1, 0, 0, i);
  vkCmdEndRendering(cb);
  submit(cb);
}

// Begins and ends a command buffer with nothing between, giving the floor cost of a submission. It
// signals the same fence, so it needs a wait afterwards too.
void RawVulkan::submit_empty() { submit(begin()); }

}  // namespace gpu::bench
