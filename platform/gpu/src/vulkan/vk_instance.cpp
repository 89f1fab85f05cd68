// Vulkan instance, adapter choice and device creation.

#include "vulkan/vk_instance.hpp"

#include "vulkan/vk_device.hpp"

#include <base/log.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace gpu::vulkan {
// Goes from the Vulkan loader to a usable device in three steps: create_instance makes the
// VkInstance, request_adapter picks a physical device and wraps it in a VulkanAdapter, and that
// adapter's request_device creates the logical device. InstanceShared ties the steps together: it
// owns the instance and the debug messenger, and the adapter holds a shared pointer to it and
// passes that on to the VulkanDevice. A failure to make the instance gives a null pointer and a
// log line, later failures an Error.
QUON_LOG_TARGET("gpu")

namespace {

// `user` is the raw InstanceShared pointer that create_instance stores in pUserData; it is used
// without a null check. A message without text becomes an empty string. Returning VK_FALSE lets
// the Vulkan call that caused the message go on; VK_TRUE would abort it.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  auto* shared = static_cast<InstanceShared*>(user);
  std::string_view text = data && data->pMessage ? data->pMessage : "";
  log().warn("vulkan validation message: {}", text);
  if (shared->on_validation_message) shared->on_validation_message(text);
  return VK_FALSE;
}

// Uses Vulkan's two-call pattern: with a null array the first call only writes the count, then the
// second fills an array of that size. No layers means an empty array and false.
bool has_layer(const char* name) {
  std::uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  return std::any_of(layers.begin(), layers.end(), [&](const auto& l) { return std::strcmp(l.layerName, name) == 0; });
}

// lavapipe's rasteriser starts one thread per core and hands every frame
// to all of them. A window's frames keep few of them busy (a call window's
// camera tile is about 0.6 Mpx at 30 fps); the rest cost wake-ups, context
// switches and cache traffic on cores the call's media threads share: a
// call window alone with its camera took 0.43-0.46 cores with 16 threads
// and 0.37-0.41 with 4 on a 16-core machine, with two peers' cameras no
// more.
constexpr unsigned SOFTWARE_RASTER_THREADS = 4;

// The count to give LP_NUM_THREADS (read by the software rasteriser alone)
// when the process's value is `set` (null: none) on a machine of `cores`
// (0: unknown): none when the process set one or the driver's own count,
// one per core, is within the cap.
std::optional<std::string> software_raster_threads(const char* set, unsigned cores) {
  // An existing value wins whatever it says, as only the pointer is tested. With none set, 16
  // cores give "4" and 4 cores give nothing; an unknown count of 0 also gives "4", which is why
  // the next test excludes 0.
  if (set != nullptr) return std::nullopt;
  if (cores != 0 && cores <= SOFTWARE_RASTER_THREADS) return std::nullopt;
  return std::to_string(SOFTWARE_RASTER_THREADS);
}

// The cap goes into the environment while the process starts, before main
// and so before any thread: setenv is unsafe beside a lookup on another
// thread (an added name can make glibc move its array of names and free
// the old one under the lookup, which then reads freed memory). Instances
// are created later, on whatever thread starts the GPU, beside threads
// that read the environment (SDL, Xlib, fontconfig), so they change
// nothing in it.
const bool software_raster_threads_capped = [] {
  if (auto threads = software_raster_threads(std::getenv("LP_NUM_THREADS"), std::thread::hardware_concurrency())) {
    // The final 0 tells setenv to leave an existing value alone.
    setenv("LP_NUM_THREADS", threads->c_str(), 0);
  }
  return true;
}();

// Called with a null layer name, so extensions that only an explicitly enabled layer brings need
// not appear in the list.
std::vector<std::string> instance_extensions() {
  std::uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> ext(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, ext.data());
  std::vector<std::string> out;
  for (const auto& e : ext) out.emplace_back(e.extensionName);
  return out;
}

bool device_has_extension(VkPhysicalDevice pd, const char* name) {
  std::uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> ext(n);
  vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, ext.data());
  return std::any_of(ext.begin(), ext.end(), [&](const auto& e) { return std::strcmp(e.extensionName, name) == 0; });
}

DeviceType device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    default: return DeviceType::Other;
  }
}

// A snapshot of one physical device: the constructor queries properties, features and memory types
// once, the getters return those copies, and request_device checks the caller's wishes against
// them.
class VulkanAdapter final : public Adapter {
 public:
  VulkanAdapter(std::shared_ptr<InstanceShared> instance, VkPhysicalDevice pd) : instance_(std::move(instance)), pd_(pd) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(pd_, &props);
    info_.name = props.deviceName;
    info_.backend = BackendKind::Vulkan;
    info_.device_type = device_type(props.deviceType);
    info_.vendor_id = props.vendorID;
    info_.device_id = props.deviceID;
    const VkPhysicalDeviceLimits& l = props.limits;
    limits_.max_texture_dimension_2d = l.maxImageDimension2D;
    limits_.max_texture_array_layers = l.maxImageArrayLayers;
    // Capped at 8 however many sets the driver allows: 32 becomes 8, while 4 stays 4.
    limits_.max_bind_groups = std::min<std::uint32_t>(l.maxBoundDescriptorSets, 8);
    limits_.max_dynamic_uniform_buffers_per_pipeline_layout = l.maxDescriptorSetUniformBuffersDynamic;
    limits_.max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages;
    limits_.max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers;
    limits_.max_storage_buffers_per_shader_stage = l.maxPerStageDescriptorStorageBuffers;
    limits_.max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers;
    limits_.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
    limits_.max_storage_buffer_binding_size = l.maxStorageBufferRange;
    // Reports at least 256, so a driver that needs only 64 shows up as 256. Vulkan alignments are
    // powers of two, so an offset that is a multiple of the larger value also meets the smaller
    // one.
    limits_.min_uniform_buffer_offset_alignment =
        std::max<std::uint32_t>(256, static_cast<std::uint32_t>(l.minUniformBufferOffsetAlignment));
    limits_.min_storage_buffer_offset_alignment =
        std::max<std::uint32_t>(256, static_cast<std::uint32_t>(l.minStorageBufferOffsetAlignment));
    limits_.max_vertex_buffers = l.maxVertexInputBindings;
    limits_.max_vertex_attributes = l.maxVertexInputAttributes;
    limits_.max_color_attachments = l.maxColorAttachments;
    limits_.max_sampler_anisotropy = l.maxSamplerAnisotropy;
    VkPhysicalDeviceFeatures f{};
    vkGetPhysicalDeviceFeatures(pd_, &f);
    features_.depth_clip_control = f.depthClamp == VK_TRUE;
    features_.texture_compression_bc = f.textureCompressionBC == VK_TRUE;
    features_.texture_compression_etc2 = f.textureCompressionETC2 == VK_TRUE;
    features_.texture_compression_astc = f.textureCompressionASTC_LDR == VK_TRUE;
    VkPhysicalDeviceMemoryProperties mem{};
    vkGetPhysicalDeviceMemoryProperties(pd_, &mem);
    // One lazily allocated type is enough: attachments used only within a pass may never need real
    // backing there.
    for (std::uint32_t i = 0; i < mem.memoryTypeCount; ++i)
      if (mem.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT) transient_ = true;
  }

  const AdapterInfo& info() const override { return info_; }
  const Limits& limits() const override { return limits_; }
  const Features& features() const override { return features_; }
  bool transient_attachments_save_memory() const override { return transient_; }

  // Refuses what the adapter lacks, finds a queue family, collects features and extensions, then
  // creates the device. No error return happens with a live VkDevice, so those paths have nothing
  // to release.
  base::Result<std::unique_ptr<Device>, Error> request_device(const DeviceDesc& desc) override {
    const Features& want = desc.required_features;
    if ((want.depth_clip_control && !features_.depth_clip_control) ||
        (want.texture_compression_bc && !features_.texture_compression_bc) ||
        (want.texture_compression_etc2 && !features_.texture_compression_etc2) ||
        (want.texture_compression_astc && !features_.texture_compression_astc))
      return base::Err{Error{ErrorKind::Unsupported, "requested feature is not offered by the adapter"}};
    const Limits& req = desc.required_limits;
    if (req.max_sampled_textures_per_shader_stage > limits_.max_sampled_textures_per_shader_stage ||
        req.max_storage_buffers_per_shader_stage > limits_.max_storage_buffers_per_shader_stage ||
        req.max_texture_dimension_2d > limits_.max_texture_dimension_2d ||
        req.max_bind_groups > limits_.max_bind_groups)
      return base::Err{Error{ErrorKind::Unsupported, "requested limit exceeds the adapter's"}};

    std::uint32_t nq = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd_, &nq, nullptr);
    std::vector<VkQueueFamilyProperties> qf(nq);
    vkGetPhysicalDeviceQueueFamilyProperties(pd_, &nq, qf.data());
    // UINT32_MAX stands for "none found", as 0 is a valid index. The first family with graphics
    // support wins.
    std::uint32_t family = UINT32_MAX;
    for (std::uint32_t i = 0; i < nq; ++i)
      if (qf[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) { family = i; break; }
    if (family == UINT32_MAX) return base::Err{Error{ErrorKind::Unsupported, "adapter has no graphics queue"}};

    float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;

    // Asked again because the constructor keeps only four of the driver's features. Enabling an
    // unsupported feature makes vkCreateDevice fail, so the optional ones below copy the driver's
    // answer and stay off where it says no.
    VkPhysicalDeviceFeatures supported{};
    vkGetPhysicalDeviceFeatures(pd_, &supported);
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    // Out-of-range buffer reads return zero instead of reaching other memory.
    f2.features.robustBufferAccess = supported.robustBufferAccess;
    f2.features.imageCubeArray = supported.imageCubeArray;
    f2.features.samplerAnisotropy = supported.samplerAnisotropy;
    f2.features.independentBlend = supported.independentBlend;
    // Follows the caller's request, not the driver's answer; the check at the top has already
    // refused a wanted feature that is unsupported.
    f2.features.depthClamp = want.depth_clip_control ? VK_TRUE : VK_FALSE;
    f2.features.textureCompressionBC = want.texture_compression_bc ? VK_TRUE : VK_FALSE;
    f2.features.textureCompressionETC2 = want.texture_compression_etc2 ? VK_TRUE : VK_FALSE;
    f2.features.textureCompressionASTC_LDR = want.texture_compression_astc ? VK_TRUE : VK_FALSE;
    f2.features.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
    f2.features.vertexPipelineStoresAndAtomics = supported.vertexPipelineStoresAndAtomics;
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    // Timeline semaphores, dynamic rendering and synchronization2 are enabled without a query:
    // Vulkan 1.3 requires support for them, and request_adapter skips devices below 1.3. Pipelines
    // here are built without a render pass, so they need dynamic rendering.
    f12.timelineSemaphore = VK_TRUE;
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    f13.dynamicRendering = VK_TRUE;
    f13.synchronization2 = VK_TRUE;
    // The driver finds these by walking dci, f2, f12, f13. With f2 in the chain,
    // dci.pEnabledFeatures must stay null.
    f2.pNext = &f12;
    f12.pNext = &f13;

    std::vector<const char*> exts;
    bool swapchain = device_has_extension(pd_, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // The mutable format extension depends on the swapchain one, so it counts only when both are
    // present. Lacking either is not an error here.
    bool mutable_format = swapchain && device_has_extension(pd_, VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME);
    if (swapchain) exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    if (mutable_format) exts.push_back(VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME);

    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.pNext = &f2;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = static_cast<std::uint32_t>(exts.size());
    dci.ppEnabledExtensionNames = exts.data();
    VkDevice device = VK_NULL_HANDLE;
    if (VkResult r = vkCreateDevice(pd_, &dci, nullptr, &device); r != VK_SUCCESS)
      return base::Err{vk_error("vkCreateDevice", r)};
    // The device gets the adapter's full limits, even if less was requested, but only the features
    // asked for. Pipeline validation tests against the device's features, so a supported feature
    // that was not requested is refused there.
    Limits limits = limits_;
    Features features = want;
    return std::unique_ptr<Device>(
        std::make_unique<VulkanDevice>(instance_, pd_, device, family, limits, features, mutable_format));
  }

 private:
  // Physical device handles belong to the instance and end with it, so the adapter keeps it alive;
  // pd_ itself needs no destroy call.
  std::shared_ptr<InstanceShared> instance_;
  VkPhysicalDevice pd_;
  AdapterInfo info_;
  Limits limits_;
  Features features_;
  bool transient_ = false;
};

}  // namespace

// The messenger is a child of the instance, so it must go first. Its destroy function belongs to
// an extension and is looked up at run time. The null checks cover an object that create_instance
// gave up on early.
InstanceShared::~InstanceShared() {
  if (messenger != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

std::shared_ptr<InstanceShared> create_instance(const InstanceDesc& desc) {
  // The driver reads the raster thread cap when it enumerates its devices,
  // below; it was put in place when the process started.
  (void)software_raster_threads_capped;
  auto shared = std::make_shared<InstanceShared>();
  shared->on_validation_message = desc.on_validation_message;

  std::uint32_t version = 0;
  // Packed version numbers compare as plain integers, so 1.2.200 is below 1.3.0 and is turned
  // away. This is the loader's version; each device's own is tested in request_adapter.
  if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version < VK_API_VERSION_1_3) {
    log().info("vulkan loader below 1.3; vulkan backend unavailable");
    return nullptr;
  }
  auto available = instance_extensions();
  auto has = [&](const char* name) { return std::find(available.begin(), available.end(), name) != available.end(); };

  std::vector<const char*> exts;
  std::vector<const char*> layers;
  bool validation = desc.validation && has_layer("VK_LAYER_KHRONOS_validation");
  if (desc.validation && !validation) log().warn("vulkan validation layer missing; running without validation");
  if (validation) {
    layers.push_back("VK_LAYER_KHRONOS_validation");
    // Not looked up in `available`, which was queried without a layer name; the validation layer
    // was found just above.
    exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  // The Xlib extension depends on the surface one, so both are enabled or neither is.
  if (has(VK_KHR_SURFACE_EXTENSION_NAME) && has("VK_KHR_xlib_surface")) {
    exts.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    exts.push_back("VK_KHR_xlib_surface");
    shared->xlib_surface = true;
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "quon-call";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  ci.ppEnabledLayerNames = layers.data();
  ci.enabledExtensionCount = static_cast<std::uint32_t>(exts.size());
  ci.ppEnabledExtensionNames = exts.data();
  if (VkResult r = vkCreateInstance(&ci, nullptr, &shared->instance); r != VK_SUCCESS) {
    log().info("vulkan instance creation failed ({}); vulkan backend unavailable", result_name(r));
    // Vulkan does not promise a null handle after a failure. The reset keeps the destructor, which
    // runs on this return, from destroying a bad one.
    shared->instance = VK_NULL_HANDLE;
    return nullptr;
  }
  if (validation) {
    VkDebugUtilsMessengerCreateInfoEXT mci{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    mci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    mci.pfnUserCallback = on_debug_message;
    // A raw pointer that does not keep the object alive. It stays valid because the object sits on
    // the heap at a fixed address and its destructor removes the messenger first.
    mci.pUserData = shared.get();
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(shared->instance, "vkCreateDebugUtilsMessengerEXT"));
    // If the function is not found, messenger stays null and the destructor skips it.
    if (create) create(shared->instance, &mci, nullptr, &shared->messenger);
  }
  return shared;
}

base::Result<std::unique_ptr<Adapter>, Error> request_adapter(const std::shared_ptr<InstanceShared>& instance,
                                                              const AdapterOptions& options) {
  std::uint32_t n = 0;
  vkEnumeratePhysicalDevices(instance->instance, &n, nullptr);
  std::vector<VkPhysicalDevice> devices(n);
  vkEnumeratePhysicalDevices(instance->instance, &n, devices.data());

  // Rank: Vulkan 1.3 required; then discrete, integrated, virtual, CPU (or CPU
  // first when the fallback adapter is forced).
  VkPhysicalDevice best = VK_NULL_HANDLE;
  // Starts below the lowest rank, so a device of unknown type with rank 0 is still chosen when
  // nothing better exists.
  int best_rank = -1;
  for (VkPhysicalDevice pd : devices) {
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(pd, &p);
    if (p.apiVersion < VK_API_VERSION_1_3) continue;
    int rank = 0;
    switch (p.deviceType) {
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: rank = 4; break;
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: rank = 3; break;
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: rank = 2; break;
      // Forcing the fallback lifts a CPU device above a discrete GPU, 5 against 4. It is a
      // preference only: without a CPU device the usual order decides.
      case VK_PHYSICAL_DEVICE_TYPE_CPU: rank = options.force_fallback_adapter ? 5 : 1; break;
      default: rank = 0; break;
    }
    // The strict comparison lets the first listed device win a tie, as with two discrete GPUs.
    if (rank > best_rank) { best = pd; best_rank = rank; }
  }
  if (best == VK_NULL_HANDLE)
    return base::Err{Error{ErrorKind::Unsupported, "no vulkan 1.3 adapter found"}};
  return std::unique_ptr<Adapter>(std::make_unique<VulkanAdapter>(instance, best));
}

}  // namespace gpu::vulkan
