#pragma once
// The Vulkan backend's device. Internal to the GPU layer.
//
// Model: every texture stays in VK_IMAGE_LAYOUT_GENERAL after a one-time
// transition at creation, and a full memory barrier separates passes and
// copies. That keeps the translation of WebGPU-style command lists simple and
// correct; the cost is a few redundant barriers per frame, which lavapipe
// and desktop drivers absorb.

#include "gpu/detail/handle_pool.hpp"
#include "gpu/device.hpp"

#include <vulkan/vulkan.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gpu::vulkan {

// Dynamic offsets one bind group may take (WebGPU allows 8 uniform and 4
// storage buffers per layout).
inline constexpr std::uint32_t MAX_DYNAMIC_OFFSETS = 16;

std::string result_name(VkResult r);
Error vk_error(const char* what, VkResult r);

VkFormat to_vk(TextureFormat f);
VkFormat to_vk(VertexFormat f);
VkCompareOp to_vk(CompareFunction f);
VkBlendFactor to_vk(BlendFactor f);
VkBlendOp to_vk(BlendOperation op);
VkSamplerAddressMode to_vk(AddressMode m);
VkFilter to_vk(FilterMode m);
VkPresentModeKHR to_vk(PresentMode m);
VkCompositeAlphaFlagBitsKHR to_vk(CompositeAlphaMode m);
std::optional<TextureFormat> from_vk(VkFormat f);
VkImageAspectFlags aspect_of(TextureFormat f, TextureAspect aspect);

// Shared state of an instance: the loader instance, its debug messenger and
// the validation callback. Adapters and devices hold it alive.
struct InstanceShared {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  std::function<void(std::string_view)> on_validation_message;
  bool xlib_surface = false;
  ~InstanceShared();
};

struct Memory {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* mapped = nullptr;
};

struct Buffer {
  BufferDesc desc;
  VkBuffer buffer = VK_NULL_HANDLE;
  Memory memory;
  enum class MapState : std::uint8_t { Unmapped, Pending, Mapped } map_state = MapState::Unmapped;
};

struct Texture {
  TextureDesc desc;
  VkImage image = VK_NULL_HANDLE;
  Memory memory;
  bool external = false;  // a swapchain image: the swapchain owns it
};

struct TextureView {
  TextureHandle texture;
  VkImageView view = VK_NULL_HANDLE;
  TextureFormat format = TextureFormat::Undefined;
  std::uint32_t base_mip = 0;
  std::uint32_t base_layer = 0;
  std::uint32_t layer_count = 1;
  Extent3d size;  // of the viewed mip level
  std::uint32_t sample_count = 1;
  TextureViewDimension dimension = TextureViewDimension::D2;
};

struct Sampler {
  VkSampler sampler = VK_NULL_HANDLE;
  bool comparison = false;
  bool filtering = false;
};

struct BindGroupLayout {
  BindGroupLayoutDesc desc;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::uint32_t dynamic_count = 0;
};

struct BindGroup {
  BindGroupLayoutHandle layout;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t dynamic_count = 0;
  // Sizes of the dynamic buffer bindings, in binding order, to bound-check offsets.
  std::vector<std::uint64_t> dynamic_ranges;
  std::vector<std::uint64_t> dynamic_buffer_sizes;
};

struct PipelineLayout {
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<BindGroupLayoutHandle> groups;
};

struct SpecConstant {
  std::uint32_t id = 0;
  std::string name;
  enum class Kind : std::uint8_t { Bool, Int, Uint, Float } kind = Kind::Float;
};

struct ShaderReflection {
  struct EntryPoint {
    std::string name;
    std::uint32_t stage = 0;  // shader_stage bits
  };
  std::vector<EntryPoint> entry_points;
  std::vector<SpecConstant> constants;
};

// Validates SPIR-V words for Vulkan 1.3 (SPIRV-Tools), then reads their entry
// points and specialisation constants. Words from outside are safe to pass.
base::Result<ShaderReflection, Error> reflect_spirv(std::span<const std::uint32_t> words);

struct ShaderModule {
  VkShaderModule module = VK_NULL_HANDLE;
  ShaderReflection reflection;
};

// Driver pipelines shared by every RenderPipeline with the same state minus
// depth bias; refcounted through the cache.
struct SharedPipeline {
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::uint32_t users = 0;
};

struct RenderPipeline {
  RenderPipelineDesc desc;
  PipelineLayoutHandle layout;
  VkPipelineLayout vk_layout = VK_NULL_HANDLE;
  std::string cache_key;
  VkPipeline pipeline = VK_NULL_HANDLE;
  bool has_depth = false;
  DepthBiasState bias;
};

// A bundle's draws recorded into a Vulkan secondary command buffer for one
// viewport, scissor and blend constant (secondaries inherit no dynamic state
// from the pass), so executing it again costs one vkCmdExecuteCommands.
struct BundleRecording {
  VkViewport viewport{};
  VkRect2D scissor{};
  std::array<float, 4> blend{};
  VkCommandBuffer buffer = VK_NULL_HANDLE;
};

struct RenderBundle {
  RenderBundleEncoderDesc desc;
  CommandList list;
  // Every handle the list names, once: checked before each execution, as a
  // replay of the list would.
  std::vector<RenderPipelineHandle> pipelines;
  std::vector<BindGroupHandle> bind_groups;
  std::vector<BufferHandle> buffers;
  std::vector<BundleRecording> recordings;
};

class VulkanDevice;

// A staging allocator over host-visible chunks, recycled once the submission
// that read a chunk has finished.
class UploadRing {
 public:
  static constexpr std::uint64_t CHUNK_SIZE = 1u << 20;
  struct Slice {
    VkBuffer buffer;
    std::uint64_t offset;
    std::byte* data;
  };
  explicit UploadRing(VulkanDevice& device) : device_(device) {}
  base::Result<Slice, Error> allocate(std::uint64_t size, std::uint64_t alignment);
  // Chunks used since the last call belong to `submission`.
  void close(SubmissionIndex submission);
  void recycle(SubmissionIndex completed);
  void release_all();

 private:
  struct Chunk {
    VkBuffer buffer = VK_NULL_HANDLE;
    Memory memory;
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    SubmissionIndex submission = 0;
  };
  VulkanDevice& device_;
  std::vector<Chunk> open_;
  std::deque<Chunk> closed_;
  std::vector<Chunk> free_;
};

struct PendingInit {
  VkImage image;
  VkImageAspectFlags aspect;
  bool clear;  // zero the contents (new textures); swapchain images are not
};

void full_barrier(VkCommandBuffer cb);

struct PendingUpload {
  VkBuffer src;
  std::uint64_t src_offset;
  BufferHandle dst_buffer;  // buffer copy when set
  std::uint64_t dst_offset;
  std::uint64_t size;
  TextureHandle dst_texture;  // texture copy when set
  VkBufferImageCopy region;
};

class VulkanDevice final : public Device {
 public:
  VulkanDevice(std::shared_ptr<InstanceShared> instance, VkPhysicalDevice physical, VkDevice device,
               std::uint32_t queue_family, Limits limits, Features features, bool swapchain_mutable_format);
  ~VulkanDevice() override;

  BackendKind backend() const override { return BackendKind::Vulkan; }
  const Limits& limits() const override { return limits_; }
  const Features& features() const override { return features_; }
  SampleCountMask sample_counts(TextureFormat format) const override;

  base::Result<BufferHandle, Error> create_buffer(const BufferDesc& desc) override;
  void destroy_buffer(BufferHandle buffer) override;
  std::uint64_t buffer_size(BufferHandle buffer) const override { return buffers_.get(buffer).desc.size; }
  base::Result<TextureHandle, Error> create_texture(const TextureDesc& desc) override;
  void destroy_texture(TextureHandle texture) override;
  const TextureDesc& texture_desc(TextureHandle texture) const override { return textures_.get(texture).desc; }
  base::Result<TextureViewHandle, Error> create_texture_view(TextureHandle texture,
                                                             const TextureViewDesc& desc) override;
  void destroy_texture_view(TextureViewHandle view) override;
  base::Result<SamplerHandle, Error> create_sampler(const SamplerDesc& desc) override;
  void destroy_sampler(SamplerHandle sampler) override;
  base::Result<BindGroupLayoutHandle, Error> create_bind_group_layout(const BindGroupLayoutDesc& desc) override;
  void destroy_bind_group_layout(BindGroupLayoutHandle layout) override;
  base::Result<BindGroupHandle, Error> create_bind_group(const BindGroupDesc& desc) override;
  void destroy_bind_group(BindGroupHandle group) override;
  base::Result<PipelineLayoutHandle, Error> create_pipeline_layout(const PipelineLayoutDesc& desc) override;
  void destroy_pipeline_layout(PipelineLayoutHandle layout) override;
  base::Result<ShaderModuleHandle, Error> create_shader_module(const ShaderModuleDesc& desc) override;
  void destroy_shader_module(ShaderModuleHandle module) override;
  base::Result<RenderPipelineHandle, Error> create_render_pipeline(const RenderPipelineDesc& desc) override;
  void destroy_render_pipeline(RenderPipelineHandle pipeline) override;
  base::Result<RenderBundleHandle, Error> create_render_bundle(const RenderBundleEncoderDesc& desc,
                                                               CommandList list) override;
  void destroy_render_bundle(RenderBundleHandle bundle) override;

  base::Result<void, Error> write_buffer(BufferHandle buffer, std::uint64_t offset,
                                         std::span<const std::byte> data) override;
  base::Result<void, Error> write_texture(const TexelCopyTextureInfo& dst, std::span<const std::byte> data,
                                          const TexelCopyBufferLayout& layout, Extent3d size) override;
  base::Result<SubmissionIndex, Error> submit(std::span<CommandBuffer> buffers) override;
  SubmissionIndex completed_submission() override;
  SubmissionIndex last_submission() const override { return last_submitted_; }

  base::Result<void, Error> map_read_async(BufferHandle buffer,
                                           std::function<void(base::Result<void, Error>)> done) override;
  base::Result<void, Error> poll(bool wait) override;
  std::span<const std::byte> mapped_range(BufferHandle buffer) override;
  void unmap(BufferHandle buffer) override;
  std::span<std::byte> mapped_write_range(BufferHandle buffer) override;

  void set_trace(CallTrace* trace) override { trace_ = trace; }

  // ---- for the surface and the upload ring ----
  VkDevice vk_device() const { return device_; }
  VkPhysicalDevice vk_physical() const { return physical_; }
  VkInstance vk_instance() const { return instance_->instance; }
  VkQueue vk_queue() const { return queue_; }
  std::uint32_t queue_family() const { return queue_family_; }
  bool swapchain_mutable_format() const { return swapchain_mutable_format_; }
  base::Result<Memory, Error> allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags want);
  void free_memory(Memory& m);
  // Wraps a swapchain image in a texture handle; the next submission moves it
  // to the working layout and waits on `acquired`.
  TextureHandle adopt_swapchain_image(VkImage image, const TextureDesc& desc, VkSemaphore acquired);
  void forget_swapchain_image(TextureHandle texture);
  // Submits the transition of a swapchain image to the present layout,
  // signalling `ready` for the presentation engine.
  base::Result<void, Error> prepare_present(TextureHandle texture, VkSemaphore ready);
  void wait_idle();
  // Submits pending queue writes, texture set-up and semaphore waits, if any.
  base::Result<void, Error> flush();
  // Releases `fn` once the GPU finished everything submitted so far.
  void defer(std::function<void()> fn);

 private:
  friend class Executor;
  // One pool and its one command buffer per submission in flight; both are
  // reused once that submission has finished (resetting the pool resets the
  // buffer, so buffers never pile up in a pool).
  struct CommandPoolSlot {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    SubmissionIndex submission = 0;
    // Secondaries for draws recorded inline in passes that also execute
    // bundles; reused with the pool.
    std::vector<VkCommandBuffer> secondaries;
    std::size_t secondaries_used = 0;
  };
  // Bundle recordings kept per bundle; a pass with yet another viewport
  // replaces the oldest.
  static constexpr std::size_t MAX_BUNDLE_RECORDINGS = 4;
  base::Result<VkCommandBuffer, Error> begin_commands();
  base::Result<SubmissionIndex, Error> end_and_submit(VkCommandBuffer cb, VkSemaphore signal_binary);
  void record_pending(VkCommandBuffer cb);
  // Translates a checked command list into Vulkan commands (vk_execute.cpp).
  void execute(VkCommandBuffer cb, const CommandList& list);
  void trace(const Command& c, const CommandList& list);
  // A secondary command buffer from the pool of the submission being
  // recorded, or from the bundle pool (freed with its bundle).
  base::Result<VkCommandBuffer, Error> frame_secondary();
  base::Result<VkCommandBuffer, Error> bundle_secondary();
  void collect();
  base::Result<void, Error> validate_list(const CommandList& list) const;
  base::Result<void, Error> check_groups(const RenderPipeline* pipeline,
                                         std::span<const BindGroupLayoutHandle> bound) const;
  base::Result<void, Error> validate_draws(const CommandList& list, const RenderBundleEncoderDesc* bundle) const;

  std::shared_ptr<InstanceShared> instance_;
  VkPhysicalDevice physical_;
  VkDevice device_;
  std::uint32_t queue_family_;
  VkQueue queue_ = VK_NULL_HANDLE;
  Limits limits_;
  Features features_;
  bool swapchain_mutable_format_;
  VkPhysicalDeviceMemoryProperties memory_props_{};
  VkPhysicalDeviceLimits vk_limits_{};
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  SubmissionIndex last_submitted_ = 0;
  VkPipelineCache pipeline_cache_ = VK_NULL_HANDLE;

  detail::HandlePool<BufferHandle, Buffer> buffers_;
  detail::HandlePool<TextureHandle, Texture> textures_;
  detail::HandlePool<TextureViewHandle, TextureView> views_;
  detail::HandlePool<SamplerHandle, Sampler> samplers_;
  detail::HandlePool<BindGroupLayoutHandle, BindGroupLayout> bind_group_layouts_;
  detail::HandlePool<BindGroupHandle, BindGroup> bind_groups_;
  detail::HandlePool<PipelineLayoutHandle, PipelineLayout> pipeline_layouts_;
  detail::HandlePool<ShaderModuleHandle, ShaderModule> shader_modules_;
  detail::HandlePool<RenderPipelineHandle, RenderPipeline> pipelines_;
  detail::HandlePool<RenderBundleHandle, RenderBundle> bundles_;
  std::unordered_map<std::string, SharedPipeline> pipeline_cache_map_;

  std::vector<CommandPoolSlot> command_pools_;
  std::size_t recording_slot_ = 0;  // the slot begin_commands handed out last
  VkCommandPool bundle_pool_ = VK_NULL_HANDLE;
  std::deque<std::pair<SubmissionIndex, std::function<void()>>> graveyard_;
  UploadRing uploads_;
  std::vector<PendingUpload> pending_uploads_;
  std::vector<PendingInit> pending_inits_;
  std::vector<VkBuffer> pending_zero_;
  std::vector<VkSemaphore> pending_waits_;
  struct PendingMap {
    BufferHandle buffer;
    SubmissionIndex after;
    std::function<void(base::Result<void, Error>)> done;
  };
  std::vector<PendingMap> pending_maps_;
  CallTrace* trace_ = nullptr;
};

}  // namespace gpu::vulkan
