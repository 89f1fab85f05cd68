// Vulkan device: construction, memory and resource creation.

#include "vulkan/vk_device.hpp"

#include "base/check.hpp"

#include <base/log.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace gpu::vulkan {
// Creates and destroys the Vulkan objects behind the layer's handles and stages queue writes. A
// create function checks its input, returns an Error if a rule is broken, and otherwise stores the
// new object in a handle table from which the matching destroy function takes it. Most destruction
// passes through defer, which files a closure in graveyard_ under last_submitted_ because
// submitted work may still use the object. Writes copy the caller's bytes into memory from
// uploads_ and append to pending_uploads_, while new resources queue their initialisation in
// pending lists. Destroying a buffer or texture also removes its pending entries.
QUON_LOG_TARGET("gpu")

namespace {

// Used where a descriptor or argument breaks a rule. Failures reported by Vulkan go through
// vk_error instead, and formats the device cannot handle use ErrorKind::Unsupported, so callers
// can tell the three apart.
base::Err<Error> invalid(std::string message) { return base::Err{Error{ErrorKind::Validation, std::move(message)}}; }

// Collects one Vulkan bit for each usage present. Mappable buffers also get a transfer bit, since
// they are one end of a copy: MAP_WRITE implies source and MAP_READ implies destination. VERTEX
// alone yields VERTEX_BUFFER plus the TRANSFER_DST that every buffer receives.
VkBufferUsageFlags buffer_usage_flags(std::uint32_t u) {
  VkBufferUsageFlags f = 0;
  if (u & (buffer_usage::COPY_SRC | buffer_usage::MAP_WRITE)) f |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (u & (buffer_usage::COPY_DST | buffer_usage::MAP_READ)) f |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (u & buffer_usage::INDEX) f |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (u & buffer_usage::VERTEX) f |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (u & buffer_usage::UNIFORM) f |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (u & buffer_usage::STORAGE) f |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (u & buffer_usage::INDIRECT) f |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  // Queue writes copy into every buffer that may be written.
  f |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  return f;
}

VkImageUsageFlags image_usage_flags(std::uint32_t u, TextureFormat format) {
  // Transient images return early because Vulkan allows the transient bit only together with
  // attachment usages; the TRANSFER_DST added below would make the image invalid.
  if (u & texture_usage::TRANSIENT_ATTACHMENT)
    return VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT |
           (format_info(format).depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  VkImageUsageFlags f = VK_IMAGE_USAGE_TRANSFER_DST_BIT;  // queue writes and zero-initialisation
  if (u & texture_usage::COPY_SRC) f |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (u & texture_usage::TEXTURE_BINDING) f |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (u & texture_usage::STORAGE_BINDING) f |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (u & texture_usage::RENDER_ATTACHMENT)
    f |= format_info(format).depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  return f;
}

// Used for the set layout, the pool sizes and the descriptor writes, which must agree on the type
// of each binding. Read-only and writable storage buffers share one type because Vulkan has no
// separate read-only kind. The three sampler kinds also merge here, so their differences are
// checked in create_bind_group.
VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
  switch (e.type) {
    case BindingType::UniformBuffer:
      return e.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingType::StorageBuffer:
    case BindingType::ReadOnlyStorageBuffer:
      return e.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingType::FilteringSampler:
    case BindingType::NonFilteringSampler:
    case BindingType::ComparisonSampler:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingType::SampledTexture:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  }
  return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

bool is_buffer_binding(BindingType t) {
  return t == BindingType::UniformBuffer || t == BindingType::StorageBuffer || t == BindingType::ReadOnlyStorageBuffer;
}
// create_bind_group treats whatever is neither a buffer nor a sampler as a texture. A new binding
// type therefore has to be added to one of these two predicates, or it will take the texture path.
bool is_sampler_binding(BindingType t) {
  return t == BindingType::FilteringSampler || t == BindingType::NonFilteringSampler ||
         t == BindingType::ComparisonSampler;
}

// Translates bit by bit, so the result can name several stages; bits other than these three are
// dropped.
VkShaderStageFlags stage_flags(std::uint32_t v) {
  VkShaderStageFlags f = 0;
  if (v & shader_stage::VERTEX) f |= VK_SHADER_STAGE_VERTEX_BIT;
  if (v & shader_stage::FRAGMENT) f |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (v & shader_stage::COMPUTE) f |= VK_SHADER_STAGE_COMPUTE_BIT;
  return f;
}

}  // namespace

// ---- construction -------------------------------------------------------------

VulkanDevice::VulkanDevice(std::shared_ptr<InstanceShared> instance, VkPhysicalDevice physical, VkDevice device,
                           std::uint32_t queue_family, Limits limits, Features features,
                           bool swapchain_mutable_format)
    : instance_(std::move(instance)), physical_(physical), device_(device), queue_family_(queue_family),
      limits_(limits), features_(features), swapchain_mutable_format_(swapchain_mutable_format), uploads_(*this) {
  // Takes queue 0 of the family, so the device must have been created with at least one queue from
  // queue_family.
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  // allocate searches this table, so it must be filled before any buffer or texture is created.
  vkGetPhysicalDeviceMemoryProperties(physical_, &memory_props_);
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(physical_, &props);
  // Vulkan's raw limits are kept apart from limits_, which holds the layer's own limits and is
  // what the create functions check against.
  vk_limits_ = props.limits;

  // Chaining this structure through pNext makes the semaphore a timeline, a counter that grows,
  // instead of a binary one. initialValue is left zero, so counting starts at 0. The device must
  // have the timeline semaphore feature enabled.
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sci.pNext = &type;
  QUON_CHECK(vkCreateSemaphore(device_, &sci, nullptr, &timeline_) == VK_SUCCESS,
                 "vulkan timeline semaphore creation failed");
  VkPipelineCacheCreateInfo pci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  // The result is not checked, unlike the semaphore's: Vulkan lets pipelines be created without a
  // cache, so construction can go on.
  vkCreatePipelineCache(device_, &pci, nullptr, &pipeline_cache_);
}

// Teardown runs from users to what they use: pipelines and bind groups before layouts, views
// before textures. The destroy functions mostly just file closures, and these run later in the
// order they were filed, so the sequence of blocks here is also the sequence of the Vulkan calls.
VulkanDevice::~VulkanDevice() {
  // Must come first. Everything below frees objects that submitted work could still be using, and
  // the graveyard is emptied without looking at its fence values.
  vkDeviceWaitIdle(device_);
  // Pending map callbacks learn that the device went away.
  for (auto& m : pending_maps_) m.done(base::Err{Error{ErrorKind::DeviceLost, "device destroyed before mapping"}});
  pending_maps_.clear();
  // Handles are gathered before any is destroyed, since destroying takes entries out of the very
  // table that for_each is walking. The same pattern repeats for each table below.
  std::vector<RenderPipelineHandle> pipelines;
  pipelines_.for_each([&](RenderPipelineHandle h, RenderPipeline&) { pipelines.push_back(h); });
  for (auto h : pipelines) destroy_render_pipeline(h);
  std::vector<BindGroupHandle> groups;
  bind_groups_.for_each([&](BindGroupHandle h, BindGroup&) { groups.push_back(h); });
  for (auto h : groups) destroy_bind_group(h);
  std::vector<PipelineLayoutHandle> pls;
  pipeline_layouts_.for_each([&](PipelineLayoutHandle h, PipelineLayout&) { pls.push_back(h); });
  for (auto h : pls) destroy_pipeline_layout(h);
  std::vector<BindGroupLayoutHandle> bgls;
  bind_group_layouts_.for_each([&](BindGroupLayoutHandle h, BindGroupLayout&) { bgls.push_back(h); });
  for (auto h : bgls) destroy_bind_group_layout(h);
  std::vector<ShaderModuleHandle> sms;
  shader_modules_.for_each([&](ShaderModuleHandle h, ShaderModule&) { sms.push_back(h); });
  for (auto h : sms) destroy_shader_module(h);
  std::vector<SamplerHandle> ss;
  samplers_.for_each([&](SamplerHandle h, Sampler&) { ss.push_back(h); });
  for (auto h : ss) destroy_sampler(h);
  std::vector<TextureViewHandle> vs;
  views_.for_each([&](TextureViewHandle h, TextureView&) { vs.push_back(h); });
  for (auto h : vs) destroy_texture_view(h);
  std::vector<TextureHandle> ts;
  textures_.for_each([&](TextureHandle h, Texture&) { ts.push_back(h); });
  for (auto h : ts) destroy_texture(h);
  std::vector<BufferHandle> bs;
  buffers_.for_each([&](BufferHandle h, Buffer&) { bs.push_back(h); });
  for (auto h : bs) destroy_buffer(h);
  // Runs after the destroy calls, which have just added entries, and before the command pools go,
  // because closures from destroy_render_bundle free command buffers from bundle_pool_.
  for (auto& [fence, fn] : graveyard_) fn();
  graveyard_.clear();
  uploads_.release_all();
  for (auto& p : command_pools_) vkDestroyCommandPool(device_, p.pool, nullptr);
  // Destroying a pool also frees the command buffers allocated from it, which covers recordings of
  // bundles that were never destroyed.
  if (bundle_pool_) vkDestroyCommandPool(device_, bundle_pool_, nullptr);
  for (VkSemaphore s : pending_waits_) (void)s;  // owned by their surfaces
  if (pipeline_cache_) vkDestroyPipelineCache(device_, pipeline_cache_, nullptr);
  vkDestroySemaphore(device_, timeline_, nullptr);
  // Last, because every call above needs a live device.
  vkDestroyDevice(device_, nullptr);
}

// Returns a mask in which the bit value equals the sample count, as in Vulkan: 1 and 4 samples
// give 1 | 4 = 5. Bit 1 is always set, so single sampling is reported even where the query fails.
SampleCountMask VulkanDevice::sample_counts(TextureFormat format) const {
  FormatInfo info = format_info(format);
  // Compressed formats cannot be attachments in this layer and an undefined format has nothing to
  // query, so both offer one sample only.
  if (info.compressed || format == TextureFormat::Undefined) return 1;
  VkImageFormatProperties props{};
  VkImageUsageFlags usage =
      info.depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // An error here means the combination of format, tiling and usage is unsupported. It is reported
  // as no multisampling instead of being passed on.
  if (vkGetPhysicalDeviceImageFormatProperties(physical_, to_vk(format), VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                               usage, 0, &props) != VK_SUCCESS)
    return 1;
  // WebGPU offers 1 and 4 everywhere, 2 and 8 where the adapter has them;
  // report what Vulkan allows for the attachment.
  return static_cast<SampleCountMask>(props.sampleCounts) | 1u;
}

// ---- memory -------------------------------------------------------------------

base::Result<Memory, Error> VulkanDevice::allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags want) {
  // Takes the lowest-numbered memory type that the resource accepts and that has every wanted
  // property. If memoryTypeBits is 0b1010, only types 1 and 3 qualify, and type 3 is taken when
  // type 1 lacks a wanted flag. UINT32_MAX marks that none was found. Each successful call makes
  // its own Vulkan allocation, which is why callers bind at offset 0.
  std::uint32_t type = UINT32_MAX;
  for (std::uint32_t i = 0; i < memory_props_.memoryTypeCount; ++i) {
    // Comparing with want requires all wanted flags at once, while extra flags do no harm. A
    // device-local request may thus land in memory that is also host-visible.
    if ((req.memoryTypeBits & (1u << i)) && (memory_props_.memoryTypes[i].propertyFlags & want) == want) {
      type = i;
      break;
    }
  }
  if (type == UINT32_MAX) return base::Err{Error{ErrorKind::OutOfMemory, "no suitable memory type"}};
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = type;
  Memory m;
  if (VkResult r = vkAllocateMemory(device_, &ai, nullptr, &m.memory); r != VK_SUCCESS)
    return base::Err{vk_error("vkAllocateMemory", r)};
  // Decided by what was asked for, not by what the chosen type offers. mapped is therefore set
  // only for host-visible requests, and the mapping lasts until the memory is freed.
  if (want & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* p = nullptr;
    if (VkResult r = vkMapMemory(device_, m.memory, 0, VK_WHOLE_SIZE, 0, &p); r != VK_SUCCESS) {
      // m has not been handed to anyone yet, so returning without this call would leak the
      // allocation.
      vkFreeMemory(device_, m.memory, nullptr);
      return base::Err{vk_error("vkMapMemory", r)};
    }
    m.mapped = static_cast<std::byte*>(p);
  }
  return m;
}

// Call it after the buffer or image bound to the memory has been destroyed, as the deferred
// closures do. Resetting m also drops the mapped pointer, which is dangling once the memory is
// gone.
void VulkanDevice::free_memory(Memory& m) {
  if (m.memory != VK_NULL_HANDLE) vkFreeMemory(device_, m.memory, nullptr);  // unmaps implicitly
  m = {};
}

// Files fn under the submission number current at the time of the call. The closures capture this
// and use device_, so they must all run before the device is destroyed; the destructor runs those
// that remain.
void VulkanDevice::defer(std::function<void()> fn) { graveyard_.emplace_back(last_submitted_, std::move(fn)); }

// ---- buffers ------------------------------------------------------------------

base::Result<BufferHandle, Error> VulkanDevice::create_buffer(const BufferDesc& desc) {
  // A size of 10 is refused and 12 is accepted. Vulkan's buffer fill works in units of 4 bytes, so
  // this rule lets zeroing reach the end of the buffer.
  if (desc.size == 0 || desc.size % COPY_BUFFER_ALIGNMENT != 0)
    return invalid(fmt::format("buffer '{}' size {} is not a non-zero multiple of 4", desc.label, desc.size));
  if (desc.size > limits_.max_buffer_size)
    return invalid(fmt::format("buffer '{}' size {} exceeds the limit", desc.label, desc.size));
  // Masking out the two permitted bits leaves any forbidden usage: MAP_READ | COPY_DST leaves zero
  // and passes, MAP_READ | STORAGE leaves STORAGE and fails.
  if ((desc.usage & buffer_usage::MAP_READ) && (desc.usage & ~(buffer_usage::MAP_READ | buffer_usage::COPY_DST)))
    return invalid("map-read buffers may only be copy destinations");
  Buffer b;
  b.desc = desc;
  VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  ci.size = desc.size;
  ci.usage = buffer_usage_flags(desc.usage);
  // Exclusive sharing fits because the device takes its queue from a single family.
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkCreateBuffer(device_, &ci, nullptr, &b.buffer); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateBuffer", r)};
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(device_, b.buffer, &req);
  // Coherent memory lets the host read and write through the mapping without explicit flush and
  // invalidate calls. Buffers that are never mapped go to device-local memory.
  VkMemoryPropertyFlags want = (desc.usage & (buffer_usage::MAP_READ | buffer_usage::MAP_WRITE))
                                   ? (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                                   : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  auto mem = allocate(req, want);
  if (!mem) {
    // The GPU has not seen this buffer, so it is destroyed at once and not through defer.
    vkDestroyBuffer(device_, b.buffer, nullptr);
    return base::Err{mem.error()};
  }
  b.memory = *mem;
  vkBindBufferMemory(device_, b.buffer, b.memory.memory, 0);
  // WebGPU buffers start zeroed; device-local memory does not.
  if (b.memory.mapped) {
    std::memset(b.memory.mapped, 0, desc.size);
  } else {
    // The host cannot reach this memory, so the zeroing has to be done by the GPU. The list holds
    // the raw VkBuffer, which is why destroy_buffer must erase it.
    pending_zero_.push_back(b.buffer);
  }
  return buffers_.insert(std::move(b));
}

// The handle is dead as soon as take returns, while the Vulkan buffer lives on until its deferred
// closure runs. In between, everything still queued for the buffer is cancelled, so no later work
// names it.
void VulkanDevice::destroy_buffer(BufferHandle handle) {
  Buffer b = buffers_.take(handle);
  // Waiting callers get their callback with a Validation error during this call, before
  // destroy_buffer returns. Without it they would never hear about the mapping.
  std::erase_if(pending_maps_, [&](PendingMap& m) {
    if (m.buffer != handle) return false;
    m.done(base::Err{Error{ErrorKind::Validation, "buffer destroyed before mapping"}});
    return true;
  });
  std::erase(pending_zero_, b.buffer);
  // Uploads name their target by handle, so a leftover entry would look up a handle that is no
  // longer in the table.
  std::erase_if(pending_uploads_, [&](const PendingUpload& u) { return u.dst_buffer == handle; });
  // The buffer goes before the memory it is bound to. The lambda is mutable because free_memory
  // resets the captured copy of mem.
  defer([this, buffer = b.buffer, mem = b.memory]() mutable {
    vkDestroyBuffer(device_, buffer, nullptr);
    free_memory(mem);
  });
}

// ---- textures -----------------------------------------------------------------

base::Result<TextureHandle, Error> VulkanDevice::create_texture(const TextureDesc& desc) {
  // The checks up to the Texture object below come before any Vulkan call that creates something,
  // so they can return early with nothing to clean up.
  const Extent3d& s = desc.size;
  FormatInfo info = format_info(desc.format);
  if (desc.format == TextureFormat::Undefined) return invalid("texture format is undefined");
  if (s.width == 0 || s.height == 0 || s.depth_or_array_layers == 0)
    return invalid(fmt::format("texture '{}' has a zero extent", desc.label));
  if (s.width > limits_.max_texture_dimension_2d || s.height > limits_.max_texture_dimension_2d ||
      s.depth_or_array_layers > limits_.max_texture_array_layers)
    return invalid(fmt::format("texture '{}' exceeds the size limits", desc.label));
  if (info.compressed) {
    // Relies on the BC formats being declared next to each other, from Bc1RgbaUnorm to
    // Bc7RgbaUnormSrgb. A format inserted in that range would be treated as BC.
    bool bc = desc.format >= TextureFormat::Bc1RgbaUnorm && desc.format <= TextureFormat::Bc7RgbaUnormSrgb;
    bool etc = desc.format == TextureFormat::Etc2Rgb8Unorm || desc.format == TextureFormat::Etc2Rgba8Unorm;
    // A compressed format that is neither BC nor ETC2 is taken to be ASTC, so a new compressed
    // family needs its own case here.
    bool ok = bc ? features_.texture_compression_bc
                 : etc ? features_.texture_compression_etc2 : features_.texture_compression_astc;
    if (!ok) return base::Err{Error{ErrorKind::Unsupported, fmt::format("format {} needs a compression feature", format_name(desc.format))}};
    // With 4x4 blocks, a 10x8 texture is refused and 12x8 is accepted.
    if (s.width % info.block_width || s.height % info.block_height)
      return invalid("compressed texture size is not a multiple of the block size");
    if (desc.usage & texture_usage::RENDER_ATTACHMENT) return invalid("compressed textures cannot be attachments");
  }
  std::uint32_t max_mips = 1;
  // Counts the halvings of the longer side down to 1. For 300x200 the chain is 300, 150, 75, 37,
  // 18, 9, 4, 2, 1, which gives 9 levels.
  for (std::uint32_t d = std::max(s.width, s.height); d > 1; d /= 2) ++max_mips;
  if (desc.mip_level_count == 0 || desc.mip_level_count > max_mips) return invalid("texture mip level count out of range");
  if (desc.sample_count != 1) {
    // The device is queried only when multisampling is asked for; a count of 1 skips this whole
    // block.
    if (!sample_count_allowed(sample_counts(desc.format), desc.sample_count))
      return base::Err{Error{ErrorKind::Unsupported, fmt::format("{}x multisampling of {} is not supported",
                                                                 desc.sample_count, format_name(desc.format))}};
    if (desc.mip_level_count != 1 || !(desc.usage & texture_usage::RENDER_ATTACHMENT) ||
        s.depth_or_array_layers != 1)
      return invalid("multisampled textures are single-level, single-layer attachments");
  }
  // Views may differ from the texture only in sRGB encoding. Naming the texture's own format is
  // allowed and changes nothing.
  for (TextureFormat vf : desc.view_formats)
    if (vf != desc.format && vf != srgb_partner(desc.format)) return invalid("view format is not the srgb partner");
  bool transient = (desc.usage & texture_usage::TRANSIENT_ATTACHMENT) != 0;
  // The comparison is exact, so RENDER_ATTACHMENT has to be present as well; TRANSIENT_ATTACHMENT
  // on its own is refused.
  if (transient && desc.usage != (texture_usage::TRANSIENT_ATTACHMENT | texture_usage::RENDER_ATTACHMENT))
    return invalid("transient attachments have no usage besides render-attachment");

  Texture t;
  t.desc = desc;
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = to_vk(desc.format);
  ci.extent = {s.width, s.height, 1};
  ci.mipLevels = desc.mip_level_count;
  ci.arrayLayers = s.depth_or_array_layers;
  // The cast works because each Vulkan sample flag has the value of its count, so 4 becomes
  // VK_SAMPLE_COUNT_4_BIT.
  ci.samples = static_cast<VkSampleCountFlagBits>(desc.sample_count);
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = image_usage_flags(desc.usage, desc.format);
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Cube views need the flag; six-layer multiples are the cheap test.
  if (s.depth_or_array_layers % 6 == 0 && s.width == s.height && desc.sample_count == 1)
    ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  std::vector<VkFormat> list;
  // list and fl are declared outside the branch because ci points at them until vkCreateImage
  // returns.
  VkImageFormatListCreateInfo fl{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO};
  if (!desc.view_formats.empty()) {
    // Vulkan requires this flag before a view may use another format. The list narrows it to the
    // named formats, which spares drivers from preparing for every compatible one.
    ci.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    list.push_back(to_vk(desc.format));
    for (TextureFormat vf : desc.view_formats)
      if (vf != desc.format) list.push_back(to_vk(vf));
    fl.viewFormatCount = static_cast<std::uint32_t>(list.size());
    fl.pViewFormats = list.data();
    ci.pNext = &fl;
  }
  if (VkResult r = vkCreateImage(device_, &ci, nullptr, &t.image); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateImage", r)};
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(device_, t.image, &req);
  // Transient images first try lazily allocated memory, which may need no real backing on
  // tile-based GPUs. For other images the empty error is only a placeholder that sends them to the
  // next line.
  auto mem = transient ? allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT)
                       : base::Result<Memory, Error>(base::Err{Error{}});
  // Serves both ordinary textures and transient ones on devices without a lazily allocated memory
  // type.
  if (!mem) mem = allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!mem) {
    vkDestroyImage(device_, t.image, nullptr);
    return base::Err{mem.error()};
  }
  t.memory = *mem;
  vkBindImageMemory(device_, t.image, t.memory.memory, 0);
  // Zero the contents like WebGPU does, except where a clear is impossible
  // (transient images) or meaningless (compressed data is always uploaded).
  bool clear = !transient && !info.compressed;
  // An entry is added even when clear is false: the image starts in VK_IMAGE_LAYOUT_UNDEFINED and
  // needs a layout transition before use. Like pending_zero_, the list holds raw Vulkan handles.
  pending_inits_.push_back(PendingInit{t.image, aspect_of(desc.format, TextureAspect::All), clear});
  return textures_.insert(std::move(t));
}

void VulkanDevice::destroy_texture(TextureHandle handle) {
  Texture t = textures_.take(handle);
  // Without these two erasures the pending lists would still refer to an image that is about to go
  // away.
  std::erase_if(pending_inits_, [&](const PendingInit& p) { return p.image == t.image; });
  std::erase_if(pending_uploads_, [&](const PendingUpload& u) { return u.dst_texture == handle; });
  // External images are owned elsewhere. Their pending entries are dropped above, but neither
  // image nor memory is freed here.
  if (t.external) return;
  defer([this, image = t.image, mem = t.memory]() mutable {
    vkDestroyImage(device_, image, nullptr);
    free_memory(mem);
  });
}

base::Result<TextureViewHandle, Error> VulkanDevice::create_texture_view(TextureHandle texture,
                                                                         const TextureViewDesc& desc) {
  const Texture& t = textures_.get(texture);
  const TextureDesc& td = t.desc;
  // An undefined format in the descriptor means the texture's own format.
  TextureFormat format = desc.format == TextureFormat::Undefined ? td.format : desc.format;
  if (format != td.format &&
      std::find(td.view_formats.begin(), td.view_formats.end(), format) == td.view_formats.end())
    return invalid(fmt::format("view format {} is not among the texture's view formats", format_name(format)));
  std::uint32_t layers_total = td.size.depth_or_array_layers;
  // Checking the start first keeps the subtractions below from wrapping around, since both counts
  // are unsigned.
  if (desc.base_array_layer >= layers_total || desc.base_mip_level >= td.mip_level_count)
    return invalid("texture view range starts outside the texture");
  // A count of zero means the rest: with 10 layers and a base of 4, it becomes 6. The same holds
  // for mip levels.
  std::uint32_t layers = desc.array_layer_count ? desc.array_layer_count : layers_total - desc.base_array_layer;
  std::uint32_t mips = desc.mip_level_count ? desc.mip_level_count : td.mip_level_count - desc.base_mip_level;
  if (desc.base_array_layer + layers > layers_total || desc.base_mip_level + mips > td.mip_level_count)
    return invalid("texture view range ends outside the texture");
  // The default follows the resolved layer count and is never a cube, so a six-layer view becomes
  // a 2D array unless the caller asks for a cube.
  TextureViewDimension dim = desc.dimension.value_or(layers == 1 ? TextureViewDimension::D2 : TextureViewDimension::D2Array);
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
  switch (dim) {
    case TextureViewDimension::D2:
      if (layers != 1) return invalid("a 2d view covers one layer");
      type = VK_IMAGE_VIEW_TYPE_2D;
      break;
    case TextureViewDimension::D2Array: type = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
    case TextureViewDimension::Cube:
      if (layers != 6 || td.size.width != td.size.height) return invalid("a cube view covers six square layers");
      type = VK_IMAGE_VIEW_TYPE_CUBE;
      break;
    case TextureViewDimension::CubeArray:
      if (layers % 6 != 0 || td.size.width != td.size.height)
        return invalid("a cube array view covers a multiple of six square layers");
      type = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
      break;
  }
  TextureView v;
  v.texture = texture;
  v.format = format;
  v.base_mip = desc.base_mip_level;
  v.base_layer = desc.base_array_layer;
  v.layer_count = layers;
  // Copied from the texture so that create_bind_group can compare sample counts using the view
  // alone.
  v.sample_count = td.sample_count;
  v.dimension = dim;
  // The size is that of the view's first mip level, and neither side drops below 1. For a 256x64
  // texture at mip 7, 64 >> 7 is 0, so the result is 2x1.
  v.size = {std::max(1u, td.size.width >> desc.base_mip_level), std::max(1u, td.size.height >> desc.base_mip_level), 1};
  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = t.image;
  ci.viewType = type;
  ci.format = to_vk(format);
  ci.subresourceRange = {aspect_of(format, desc.aspect), desc.base_mip_level, mips, desc.base_array_layer, layers};
  // A view of another format must not claim usages the format lacks
  // (storage on sRGB); restrict it to what a view is used for here.
  VkImageViewUsageCreateInfo usage{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
  if (format != td.format) {
    // Without this structure the view would inherit all usages of the image, which Vulkan rejects
    // where the view's format does not support one of them.
    usage.usage = image_usage_flags(td.usage, format) & ~VK_IMAGE_USAGE_STORAGE_BIT;
    ci.pNext = &usage;
  }
  if (VkResult r = vkCreateImageView(device_, &ci, nullptr, &v.view); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateImageView", r)};
  return views_.insert(std::move(v));
}

// Only the view is removed; its texture stays in its own table and has to be destroyed separately.
// The wait in defer covers submitted commands that still read through the view.
void VulkanDevice::destroy_texture_view(TextureViewHandle handle) {
  TextureView v = views_.take(handle);
  defer([this, view = v.view] { vkDestroyImageView(device_, view, nullptr); });
}

// ---- samplers -----------------------------------------------------------------

base::Result<SamplerHandle, Error> VulkanDevice::create_sampler(const SamplerDesc& desc) {
  if (desc.anisotropy_clamp == 0) return invalid("sampler anisotropy clamp must be at least 1");
  if (desc.anisotropy_clamp > 1 && (desc.mag_filter != FilterMode::Linear || desc.min_filter != FilterMode::Linear ||
                                    desc.mipmap_filter != FilterMode::Linear))
    return invalid("anisotropic sampling needs linear filters");
  // Equal clamps are allowed and pin sampling to one level of detail.
  if (desc.lod_min_clamp < 0 || desc.lod_max_clamp < desc.lod_min_clamp) return invalid("sampler lod clamps out of order");
  VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  ci.magFilter = to_vk(desc.mag_filter);
  ci.minFilter = to_vk(desc.min_filter);
  ci.mipmapMode = desc.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = to_vk(desc.address_mode_u);
  ci.addressModeV = to_vk(desc.address_mode_v);
  ci.addressModeW = to_vk(desc.address_mode_w);
  ci.minLod = desc.lod_min_clamp;
  ci.maxLod = desc.lod_max_clamp;
  // Requests above the device limit are lowered, not refused: 16 with a limit of 8 gives 8. A
  // limit of 1 turns anisotropy off through the next line.
  float aniso = std::min<float>(desc.anisotropy_clamp, limits_.max_sampler_anisotropy);
  ci.anisotropyEnable = aniso > 1.0f ? VK_TRUE : VK_FALSE;
  ci.maxAnisotropy = std::max(1.0f, aniso);
  // Having a compare function is what makes this a comparison sampler; there is no separate
  // switch.
  if (desc.compare) {
    ci.compareEnable = VK_TRUE;
    ci.compareOp = to_vk(*desc.compare);
  }
  // Vulkan uses this only with the clamp-to-border address mode, so the default does not affect
  // other samplers.
  switch (desc.border_color.value_or(BorderColor::TransparentBlack)) {
    case BorderColor::TransparentBlack: ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK; break;
    case BorderColor::OpaqueBlack: ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK; break;
    case BorderColor::OpaqueWhite: ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE; break;
  }
  Sampler s;
  s.comparison = desc.compare.has_value();
  // One linear filter out of the three is enough to count as filtering. create_bind_group uses
  // this and comparison to match the sampler with its layout.
  s.filtering = desc.mag_filter == FilterMode::Linear || desc.min_filter == FilterMode::Linear ||
                desc.mipmap_filter == FilterMode::Linear;
  if (VkResult r = vkCreateSampler(device_, &ci, nullptr, &s.sampler); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateSampler", r)};
  return samplers_.insert(s);
}

void VulkanDevice::destroy_sampler(SamplerHandle handle) {
  Sampler s = samplers_.take(handle);
  defer([this, sampler = s.sampler] { vkDestroySampler(device_, sampler, nullptr); });
}

// ---- bind groups --------------------------------------------------------------

base::Result<BindGroupLayoutHandle, Error> VulkanDevice::create_bind_group_layout(const BindGroupLayoutDesc& desc) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  BindGroupLayout l;
  l.desc = desc;
  // Sorting brings repeated bindings next to each other for the check below. It also fixes the
  // order in which create_bind_group records dynamic ranges, which matches Vulkan's rule that
  // dynamic offsets are consumed by ascending binding number.
  std::sort(l.desc.entries.begin(), l.desc.entries.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  std::uint32_t sampled = 0, storage = 0;
  for (std::size_t i = 0; i < l.desc.entries.size(); ++i) {
    const BindGroupLayoutEntry& e = l.desc.entries[i];
    // Bindings 2, 0, 2 are sorted to 0, 2, 2, and the second 2 is caught by looking at its
    // neighbour.
    if (i > 0 && l.desc.entries[i - 1].binding == e.binding) return invalid("bind group layout repeats a binding");
    if (e.has_dynamic_offset && !is_buffer_binding(e.type)) return invalid("only buffers take dynamic offsets");
    if (e.has_dynamic_offset) ++l.dynamic_count;
    if (e.type == BindingType::SampledTexture) ++sampled;
    if (e.type == BindingType::StorageBuffer || e.type == BindingType::ReadOnlyStorageBuffer) ++storage;
    // Each binding holds one descriptor, not an array, and the null pointer means no immutable
    // samplers.
    bindings.push_back({e.binding, descriptor_type(e), 1, stage_flags(e.visibility), nullptr});
  }
  if (l.dynamic_count > MAX_DYNAMIC_OFFSETS) return invalid("bind group layout has too many dynamic offsets");
  // The totals count every entry whatever its visibility, so a vertex-only and a fragment-only
  // texture both count towards the same limit.
  if (sampled > limits_.max_sampled_textures_per_shader_stage || storage > limits_.max_storage_buffers_per_shader_stage)
    return invalid("bind group layout exceeds the per-stage limits");
  VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = static_cast<std::uint32_t>(bindings.size());
  ci.pBindings = bindings.data();
  if (VkResult r = vkCreateDescriptorSetLayout(device_, &ci, nullptr, &l.layout); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateDescriptorSetLayout", r)};
  return bind_group_layouts_.insert(std::move(l));
}

void VulkanDevice::destroy_bind_group_layout(BindGroupLayoutHandle handle) {
  BindGroupLayout l = bind_group_layouts_.take(handle);
  defer([this, layout = l.layout] { vkDestroyDescriptorSetLayout(device_, layout, nullptr); });
}

base::Result<BindGroupHandle, Error> VulkanDevice::create_bind_group(const BindGroupDesc& desc) {
  const BindGroupLayout& layout = bind_group_layouts_.get(desc.layout);
  const auto& entries = layout.desc.entries;
  // Together with the lookup below this demands an exact match. Layout bindings are unique, so if
  // the counts agree and each one is found, the caller can have neither extra nor repeated
  // entries.
  if (desc.entries.size() != entries.size()) return invalid(fmt::format("bind group '{}' entry count differs from its layout", desc.label));

  BindGroup g;
  g.layout = desc.layout;
  g.dynamic_count = layout.dynamic_count;
  std::vector<VkDescriptorPoolSize> sizes;
  // Sizes the pool to hold just this set. Two uniform buffers and a sampler give a uniform entry
  // with count 2 and a sampler entry with count 1.
  for (const auto& e : entries) {
    VkDescriptorType t = descriptor_type(e);
    auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto& s) { return s.type == t; });
    if (it == sizes.end()) sizes.push_back({t, 1});
    else ++it->descriptorCount;
  }
  VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pci.maxSets = 1;
  pci.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pci.pPoolSizes = sizes.data();

  // Check every entry before creating anything.
  std::vector<VkDescriptorBufferInfo> buffer_infos(entries.size());
  // Both info vectors get their full size up front because the writes keep pointers to their
  // elements. Growing them in the loop could move the elements and leave those pointers dangling.
  std::vector<VkDescriptorImageInfo> image_infos(entries.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BindGroupLayoutEntry& le = entries[i];
    // Matching by binding number lets the caller list entries in any order.
    auto found = std::find_if(desc.entries.begin(), desc.entries.end(), [&](const auto& e) { return e.binding == le.binding; });
    if (found == desc.entries.end()) return invalid(fmt::format("bind group '{}' lacks binding {}", desc.label, le.binding));
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstBinding = le.binding;
    w.descriptorCount = 1;
    w.descriptorType = descriptor_type(le);
    if (is_buffer_binding(le.type)) {
      const Buffer& b = buffers_.get(found->buffer.buffer);
      std::uint64_t offset = found->buffer.offset;
      if (offset > b.desc.size) return invalid("bind group buffer offset beyond the buffer");
      // Size zero binds everything from the offset on: offset 64 in a 256-byte buffer gives 192.
      // The offset was checked first, so the subtraction cannot wrap.
      std::uint64_t size = found->buffer.size ? found->buffer.size : b.desc.size - offset;
      if (offset + size > b.desc.size) return invalid("bind group buffer range beyond the buffer");
      std::uint32_t need = le.type == BindingType::UniformBuffer ? buffer_usage::UNIFORM : buffer_usage::STORAGE;
      if (!(b.desc.usage & need)) return invalid(fmt::format("bind group '{}' binding {} lacks the buffer usage", desc.label, le.binding));
      std::uint32_t align = le.type == BindingType::UniformBuffer ? limits_.min_uniform_buffer_offset_alignment
                                                                  : limits_.min_storage_buffer_offset_alignment;
      if (offset % align) return invalid("bind group buffer offset is misaligned");
      if (le.type == BindingType::UniformBuffer && size > limits_.max_uniform_buffer_binding_size)
        return invalid("uniform binding exceeds the size limit");
      if (le.has_dynamic_offset) {
        // Stores where the range ends at a dynamic offset of zero, next to the size of the whole
        // buffer. Offset 256 with size 64 stores 320. Entries follow ascending binding order, with
        // one for each dynamic binding.
        g.dynamic_ranges.push_back(offset + size);
        g.dynamic_buffer_sizes.push_back(b.desc.size);
      }
      buffer_infos[i] = {b.buffer, offset, size};
      w.pBufferInfo = &buffer_infos[i];
    } else if (is_sampler_binding(le.type)) {
      const Sampler& sampler = samplers_.get(found->sampler);
      // A filtering slot accepts any sampler without a compare function, including one that uses
      // nearest filters only. A non-filtering slot also refuses linear filters.
      bool fits = le.type == BindingType::ComparisonSampler ? sampler.comparison
                  : le.type == BindingType::FilteringSampler ? !sampler.comparison
                                                             : !sampler.comparison && !sampler.filtering;
      if (!fits) return invalid(fmt::format("bind group '{}' binding {} sampler differs from its layout", desc.label, le.binding));
      image_infos[i].sampler = sampler.sampler;
      w.pImageInfo = &image_infos[i];
    } else {
      const TextureView& v = views_.get(found->texture_view);
      const TextureDesc& td = textures_.get(v.texture).desc;
      if (!(td.usage & texture_usage::TEXTURE_BINDING))
        return invalid(fmt::format("bind group '{}' binding {} texture lacks texture-binding usage", desc.label, le.binding));
      if ((v.sample_count > 1) != le.multisampled) return invalid("bind group texture sample count differs from its layout");
      if (v.dimension != le.view_dimension)
        return invalid(fmt::format("bind group '{}' binding {} view dimension differs from its layout", desc.label, le.binding));
      bool depth = format_info(v.format).depth;
      // Depth views fit slots declared as Depth or UnfilterableFloat. Other views fit every sample
      // type except Depth.
      bool sample_ok = depth ? (le.sample_type == TextureSampleType::Depth || le.sample_type == TextureSampleType::UnfilterableFloat)
                             : le.sample_type != TextureSampleType::Depth;
      if (!sample_ok)
        return invalid(fmt::format("bind group '{}' binding {} texture sample type differs from its layout", desc.label, le.binding));
      image_infos[i].imageView = v.view;
      // This is a promise to Vulkan about the layout the image has when a shader reads it, so
      // sampled images must be in GENERAL by then. A change here has to go together with the
      // layout transitions.
      image_infos[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      w.pImageInfo = &image_infos[i];
    }
    writes.push_back(w);
  }
  // Created only after every entry has passed, so the early returns above leave no pool behind.
  if (VkResult r = vkCreateDescriptorPool(device_, &pci, nullptr, &g.pool); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateDescriptorPool", r)};
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = g.pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &layout.layout;
  if (VkResult r = vkAllocateDescriptorSets(device_, &ai, &g.set); r != VK_SUCCESS) {
    // The group is not in the table yet, so nothing else would ever free this pool.
    vkDestroyDescriptorPool(device_, g.pool, nullptr);
    return base::Err{vk_error("vkAllocateDescriptorSets", r)};
  }
  // The writes were built before the set existed, so its handle is filled in now.
  for (auto& w : writes) w.dstSet = g.set;
  vkUpdateDescriptorSets(device_, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  return bind_groups_.insert(std::move(g));
}

void VulkanDevice::destroy_bind_group(BindGroupHandle handle) {
  BindGroup g = bind_groups_.take(handle);
  // The set is freed along with its pool, which is why only the pool is captured.
  defer([this, pool = g.pool] { vkDestroyDescriptorPool(device_, pool, nullptr); });
}

base::Result<PipelineLayoutHandle, Error> VulkanDevice::create_pipeline_layout(const PipelineLayoutDesc& desc) {
  if (desc.bind_group_layouts.size() > limits_.max_bind_groups) return invalid("pipeline layout has too many bind groups");
  std::vector<VkDescriptorSetLayout> sets;
  // Position in the list becomes the set number that shaders refer to, so the order must be kept.
  for (BindGroupLayoutHandle h : desc.bind_group_layouts) sets.push_back(bind_group_layouts_.get(h).layout);
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  ci.pSetLayouts = sets.data();
  PipelineLayout l;
  l.groups = desc.bind_group_layouts;
  if (VkResult r = vkCreatePipelineLayout(device_, &ci, nullptr, &l.layout); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreatePipelineLayout", r)};
  return pipeline_layouts_.insert(std::move(l));
}

void VulkanDevice::destroy_pipeline_layout(PipelineLayoutHandle handle) {
  PipelineLayout l = pipeline_layouts_.take(handle);
  defer([this, layout = l.layout] { vkDestroyPipelineLayout(device_, layout, nullptr); });
}

base::Result<ShaderModuleHandle, Error> VulkanDevice::create_shader_module(const ShaderModuleDesc& desc) {
  // Reflection runs first, so code it rejects never reaches the driver, and its error is passed on
  // unchanged.
  auto reflection = reflect_spirv(desc.spirv);
  if (!reflection) return base::Err{reflection.error()};
  ShaderModule m;
  m.reflection = std::move(*reflection);
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants bytes here, while desc.spirv counts 32-bit words: 100 words make 400 bytes.
  ci.codeSize = desc.spirv.size() * sizeof(std::uint32_t);
  ci.pCode = desc.spirv.data();
  if (VkResult r = vkCreateShaderModule(device_, &ci, nullptr, &m.module); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateShaderModule", r)};
  return shader_modules_.insert(std::move(m));
}

void VulkanDevice::destroy_shader_module(ShaderModuleHandle handle) {
  ShaderModule m = shader_modules_.take(handle);
  // Pipelines keep their own copy of the code; the module can go now.
  vkDestroyShaderModule(device_, m.module, nullptr);
}

// Checks the commands and stores them together with the resources they name. No Vulkan command
// buffer is recorded here, so a bundle starts without recordings.
base::Result<RenderBundleHandle, Error> VulkanDevice::create_render_bundle(const RenderBundleEncoderDesc& desc,
                                                                           CommandList list) {
  if (auto v = validate_draws(list, &desc); !v) return base::Err{v.error()};
  RenderBundle bundle;
  bundle.desc = desc;
  // Keeps each handle once, in order of first use: setting pipelines A, B, A stores A, B.
  auto add = [](auto& to, auto handle) {
    if (std::find(to.begin(), to.end(), handle) == to.end()) to.push_back(handle);
  };
  for (const Command& c : list.commands) {
    if (const auto* p = std::get_if<cmd::SetPipeline>(&c)) add(bundle.pipelines, p->pipeline);
    if (const auto* g = std::get_if<cmd::SetBindGroup>(&c)) add(bundle.bind_groups, g->group);
    if (const auto* v = std::get_if<cmd::SetVertexBuffer>(&c)) add(bundle.buffers, v->buffer);
    if (const auto* i = std::get_if<cmd::SetIndexBuffer>(&c)) add(bundle.buffers, i->buffer);
  }
  // Must follow the loop, which reads list.commands; moving the list earlier would leave nothing
  // to collect from.
  bundle.list = std::move(list);
  return bundles_.insert(std::move(bundle));
}

void VulkanDevice::destroy_render_bundle(RenderBundleHandle handle) {
  RenderBundle bundle = bundles_.take(handle);
  // A bundle that was never recorded holds no Vulkan objects, so there is nothing to defer.
  if (bundle.recordings.empty()) return;
  std::vector<VkCommandBuffer> buffers;
  for (const BundleRecording& r : bundle.recordings) buffers.push_back(r.buffer);
  // The command buffers belong to bundle_pool_, so that pool must still exist when this closure
  // runs.
  defer([this, buffers = std::move(buffers)] {
    vkFreeCommandBuffers(device_, bundle_pool_, static_cast<std::uint32_t>(buffers.size()), buffers.data());
  });
}

// ---- queue writes -------------------------------------------------------------

base::Result<void, Error> VulkanDevice::write_buffer(BufferHandle handle, std::uint64_t offset,
                                                     std::span<const std::byte> data) {
  // The data is copied into staging memory before the function returns, so the caller may reuse
  // its span at once. The copy to the buffer itself is only queued.
  const Buffer& b = buffers_.get(handle);
  if (offset % COPY_BUFFER_ALIGNMENT || data.size() % COPY_BUFFER_ALIGNMENT)
    return invalid("buffer write offset and size must be multiples of 4");
  // Comparing with the remaining space avoids adding offset and size, a sum that could wrap
  // around.
  if (offset > b.desc.size || data.size() > b.desc.size - offset) return invalid("buffer write beyond the buffer");
  // Every Vulkan buffer carries TRANSFER_DST, so the driver would accept the copy; this check
  // upholds the layer's own usage rule.
  if (!(b.desc.usage & buffer_usage::COPY_DST)) return invalid("buffer write needs copy-dst usage");
  // Placed after the checks, so an empty write with a bad offset is still reported, while a valid
  // one takes no staging space.
  if (data.empty()) return base::ok;
  auto slice = uploads_.allocate(data.size(), 4);
  if (!slice) return base::Err{slice.error()};
  std::memcpy(slice->data, data.data(), data.size());
  PendingUpload u{};
  u.src = slice->buffer;
  u.src_offset = slice->offset;
  u.dst_buffer = handle;
  u.dst_offset = offset;
  u.size = data.size();
  // Writes are appended in call order, which matters when two of them overlap.
  pending_uploads_.push_back(u);
  return base::ok;
}

base::Result<void, Error> VulkanDevice::write_texture(const TexelCopyTextureInfo& dst, std::span<const std::byte> data,
                                                      const TexelCopyBufferLayout& layout, Extent3d size) {
  const Texture& t = textures_.get(dst.texture);
  const TextureDesc& td = t.desc;
  FormatInfo info = format_info(td.format);
  if (!(td.usage & texture_usage::COPY_DST)) return invalid("texture write needs copy-dst usage");
  if (td.sample_count != 1) return invalid("multisampled textures cannot be written");
  if (dst.mip_level >= td.mip_level_count) return invalid("texture write mip level out of range");
  std::uint32_t mw = std::max(1u, td.size.width >> dst.mip_level), mh = std::max(1u, td.size.height >> dst.mip_level);
  // origin.z and depth_or_array_layers count array layers, which do not shrink with the mip level,
  // unlike width and height.
  if (dst.origin.x + size.width > mw || dst.origin.y + size.height > mh ||
      dst.origin.z + size.depth_or_array_layers > td.size.depth_or_array_layers)
    return invalid("texture write beyond the texture");
  if (size.width % info.block_width || size.height % info.block_height || dst.origin.x % info.block_width ||
      dst.origin.y % info.block_height)
    return invalid("texture write not aligned to the format's blocks");
  std::uint64_t blocks_w = size.width / info.block_width, blocks_h = size.height / info.block_height;
  std::uint64_t row_bytes = blocks_w * info.block_bytes;
  // Must come before the length calculation, where a layer count of zero minus 1 would wrap to a
  // huge value.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return base::ok;
  std::uint64_t pitch = layout.bytes_per_row ? layout.bytes_per_row : row_bytes;
  if (pitch < row_bytes) return invalid("texture write row pitch smaller than a row");
  // Converts texel rows to block rows: 64 rows of a format with 4-texel-high blocks become 16.
  // Zero means the layers follow each other without a gap.
  std::uint64_t rows = layout.rows_per_image ? layout.rows_per_image / info.block_height : blocks_h;
  if (rows < blocks_h) return invalid("texture write rows per image smaller than the copy");
  // The last row needs no padding after it. For two layers of 100x50 texels at 4 bytes, with a
  // pitch of 512 and 50 rows, this is 512*50 + 512*49 + 400 = 51088 bytes past the offset.
  std::uint64_t needed = layout.offset + pitch * rows * (size.depth_or_array_layers - 1) + pitch * (blocks_h - 1) + row_bytes;
  if (data.size() < needed) return invalid("texture write data shorter than its layout");
  if (info.depth) return invalid("depth textures cannot be written by the queue");

  // Repack tightly into staging memory, so the copy region needs no pitch rules.
  std::uint64_t tight = row_bytes * blocks_h * size.depth_or_array_layers;
  // Vulkan wants the buffer offset of an image copy to be a multiple of the block size. The
  // minimum of 4 covers formats with smaller texels.
  auto slice = uploads_.allocate(tight, std::max<std::uint64_t>(info.block_bytes, 4));
  if (!slice) return base::Err{slice.error()};
  std::byte* out = slice->data;
  for (std::uint32_t z = 0; z < size.depth_or_array_layers; ++z)
    for (std::uint64_t r = 0; r < blocks_h; ++r) {
      // Reads with the caller's pitch and writes without gaps, so 512-byte rows that hold 400
      // useful bytes shrink to 400 each.
      std::memcpy(out, data.data() + layout.offset + z * pitch * rows + r * pitch, row_bytes);
      out += row_bytes;
    }
  PendingUpload u{};
  u.src = slice->buffer;
  u.src_offset = slice->offset;
  u.dst_texture = dst.texture;
  // bufferRowLength and bufferImageHeight stay zero, which tells Vulkan that the rows are tightly
  // packed, as the loop above left them.
  u.region.bufferOffset = slice->offset;
  // The caller's z origin becomes the first array layer. The image offset below therefore keeps z
  // at 0 and the extent has a depth of 1.
  u.region.imageSubresource = {aspect_of(td.format, dst.aspect), dst.mip_level, dst.origin.z, size.depth_or_array_layers};
  u.region.imageOffset = {static_cast<std::int32_t>(dst.origin.x), static_cast<std::int32_t>(dst.origin.y), 0};
  u.region.imageExtent = {size.width, size.height, 1};
  pending_uploads_.push_back(u);
  return base::ok;
}

}  // namespace gpu::vulkan
