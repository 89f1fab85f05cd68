// Window surfaces: an Xlib surface and its swapchain.
//
// Acquire waits on nothing on the CPU: the image's acquire semaphore is
// waited by the next submission, and present submits the image's move to the
// present layout signalling a per-image semaphore that the presentation
// engine waits on.
//
// A device that renders on the CPU presents through shared memory instead
// where the X server allows (vk_shm_present.hpp): the surface then owns one
// texture that keeps its pixels from frame to frame, and a present reads
// back only the part that changed into the segment the server shows.

#include "vulkan/vk_device.hpp"
#include "vulkan/vk_instance.hpp"
#include "vulkan/vk_shm_present.hpp"

#include <base/log.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace gpu::vulkan {
QUON_LOG_TARGET("gpu")

namespace {

// An acquire that takes longer than this reports Timeout; the frame retries.
constexpr std::uint64_t ACQUIRE_TIMEOUT_NS = 1'000'000'000;

base::Err<Error> surface_error(std::string message) { return base::Err{Error{ErrorKind::Surface, std::move(message)}}; }

// Software rasterisers report the CPU device type. Only for them does the surface consider shared
// memory, as presenter() shows.
bool renders_on_cpu(VkPhysicalDevice device) {
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(device, &props);
  return props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

// Set once a shared-memory segment could not be made: the surfaces made
// after that present through swapchains.
std::atomic<bool> shm_refused{false};

// Bytes per row of a texture-to-buffer copy `width` texels wide.
std::uint32_t readback_row_bytes(std::uint32_t width) { return (width * 4 + 255) / 256 * 256; }

// Every public call runs in one of two modes, picked by whether shm_ is set: the swapchain with
// its rings of semaphores, or one texture plus a read-back buffer. The mode is settled inside
// capabilities(), which configure() calls first. The surface sticks to the first device it is
// configured with and keeps a plain pointer to it, which the destructor still uses, so that device
// has to outlive the surface.
class VulkanSurface final : public Surface {
 public:
  // Takes over `surface`, which the destructor destroys. The display name is copied only when
  // shared memory is wanted, so no display pointer is kept. X window ids fit in 32 bits, so the
  // narrowing loses nothing.
  VulkanSurface(std::shared_ptr<InstanceShared> instance, VkSurfaceKHR surface, const NativeWindow& window)
      : instance_(std::move(instance)),
        surface_(surface),
        display_name_(window.shared_memory_present ? xlib_display_name(window) : std::string()),
        window_(static_cast<std::uint32_t>(window.xlib_window)),
        shm_wanted_(window.shared_memory_present) {}

  // Vulkan requires a surface's swapchains to be gone before the surface itself. The instance
  // outlives this body because the member holding it is released afterwards.
  ~VulkanSurface() override {
    release_shm_targets();
    release_swapchain();
    vkDestroySurfaceKHR(instance_->instance, surface_, nullptr);
  }

  // Not a pure query: the first call may also open the shared-memory presenter, and that decides
  // how configure() goes on.
  base::Result<SurfaceCapabilities, Error> capabilities(Device& device) override {
    auto* vk = dynamic_cast<VulkanDevice*>(&device);
    if (!vk) return surface_error("surface used with a device of another backend");
    VkPhysicalDevice pd = vk->vk_physical();
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(pd, vk->queue_family(), surface_, &supported);
    if (!supported) return surface_error("the device cannot present to this surface");
    SurfaceCapabilities caps;
    std::uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface_, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface_, &n, formats.data());
    for (const auto& f : formats) {
      // configure() creates its swapchains with this colour space, so a format offered only with
      // another one must not be listed. The same format can come back in several pairs, hence the
      // duplicate check below.
      if (f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
      auto t = from_vk(f.format);
      if (t && std::find(caps.formats.begin(), caps.formats.end(), *t) == caps.formats.end()) caps.formats.push_back(*t);
    }
    vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface_, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface_, &n, modes.data());
    for (PresentMode m : {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::Immediate, PresentMode::Mailbox})
      if (std::find(modes.begin(), modes.end(), to_vk(m)) != modes.end()) caps.present_modes.push_back(m);
    VkSurfaceCapabilitiesKHR sc{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface_, &sc);
    for (CompositeAlphaMode m : {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied,
                                 CompositeAlphaMode::PostMultiplied, CompositeAlphaMode::Inherit})
      if (sc.supportedCompositeAlpha & to_vk(m)) caps.alpha_modes.push_back(m);
    caps.usages = texture_usage::RENDER_ATTACHMENT;
    if (sc.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) caps.usages |= texture_usage::COPY_SRC;
    if (sc.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) caps.usages |= texture_usage::COPY_DST;
    if (sc.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT) caps.usages |= texture_usage::TEXTURE_BINDING;
    // Has to come after the swapchain's answers are gathered, since the shared-memory mode narrows
    // the format list and widens the usages collected above.
    if (presenter(*vk) != nullptr) shm_capabilities(caps);
    return caps;
  }

  // All checks on the request run before anything is released, so a rejected configuration leaves
  // the current swapchain in place. The capabilities are read afresh each time, as they can change
  // with the window.
  base::Result<void, Error> configure(Device& device, const SurfaceConfiguration& config) override {
    auto* vk = dynamic_cast<VulkanDevice*>(&device);
    if (!vk) return surface_error("surface used with a device of another backend");
    if (device_ && device_ != vk) return surface_error("surface configured with a second device");
    auto caps = capabilities(device);
    if (!caps) return base::Err{caps.error()};
    auto has = [](const auto& list, auto v) { return std::find(list.begin(), list.end(), v) != list.end(); };
    if (!has(caps->formats, config.format))
      return base::Err{Error{ErrorKind::Validation, fmt::format("surface does not offer {}", format_name(config.format))}};
    if (!has(caps->present_modes, config.present_mode))
      return base::Err{Error{ErrorKind::Validation, "surface does not offer the present mode"}};
    CompositeAlphaMode alpha = config.alpha_mode;
    if (alpha == CompositeAlphaMode::Auto) {
      if (caps->alpha_modes.empty()) return surface_error("surface offers no alpha mode");
      // Auto takes Opaque when offered, otherwise the first mode in the order capabilities() lists
      // them.
      alpha = has(caps->alpha_modes, CompositeAlphaMode::Opaque) ? CompositeAlphaMode::Opaque : caps->alpha_modes.front();
    } else if (!has(caps->alpha_modes, alpha)) {
      return base::Err{Error{ErrorKind::Validation, "surface does not offer the alpha mode"}};
    }
    // The surface's own format comes first. Bgra8Unorm with a Bgra8UnormSrgb view gives two
    // entries, and more than one entry is what asks for a mutable swapchain further down.
    std::vector<VkFormat> view_formats{to_vk(config.format)};
    for (TextureFormat f : config.view_formats) {
      if (f == config.format) continue;
      if (f != srgb_partner(config.format))
        return base::Err{Error{ErrorKind::Validation, "surface view format is not the srgb partner"}};
      if (!vk->swapchain_mutable_format())
        return base::Err{Error{ErrorKind::Unsupported, "surface view formats need mutable swapchain formats"}};
      view_formats.push_back(to_vk(f));
    }
    if (config.width == 0 || config.height == 0) return base::Err{Error{ErrorKind::Validation, "surface size is zero"}};
    if (shm_) return configure_shm(*vk, config);

    VkSurfaceCapabilitiesKHR sc{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk->vk_physical(), surface_, &sc);
    // The window may have changed size since the caller measured it. A request of 800x600 against
    // a maximum of 640x480 becomes 640x480, and desc_ later records that real size. A window
    // without area can report a maximum of zero, which the next check turns into an error.
    VkExtent2D extent{std::clamp(config.width, sc.minImageExtent.width, sc.maxImageExtent.width),
                      std::clamp(config.height, sc.minImageExtent.height, sc.maxImageExtent.height)};
    if (extent.width == 0 || extent.height == 0) return surface_error("window has no area");
    std::uint32_t latency = std::max(1u, config.desired_maximum_frame_latency);
    // One image more than the frames allowed in flight, so a latency of 2 with a minimum of 2 asks
    // for 3. A latency of 0 counts as 1. A maxImageCount of zero means there is no upper limit.
    std::uint32_t images = std::max(sc.minImageCount, latency + 1);
    if (sc.maxImageCount) images = std::min(images, sc.maxImageCount);

    // Set before the clean-up below, because release_swapchain() and drop_acquired() do their work
    // through device_.
    device_ = vk;
    vk->wait_idle();  // the old swapchain's images may still be in flight
    drop_acquired();
    VkSwapchainKHR old = swapchain_;
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = surface_;
    ci.minImageCount = images;
    ci.imageFormat = to_vk(config.format);
    ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (config.usage & texture_usage::COPY_SRC) ci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (config.usage & texture_usage::COPY_DST) ci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (config.usage & texture_usage::TEXTURE_BINDING) ci.imageUsage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = sc.currentTransform;
    ci.compositeAlpha = to_vk(alpha);
    ci.presentMode = to_vk(config.present_mode);
    ci.clipped = VK_TRUE;
    ci.oldSwapchain = old;
    VkImageFormatListCreateInfo list{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO};
    // The mutable flag is only valid together with a list of the formats that views may use, so
    // both are set in the same branch. `list` and `view_formats` must stay alive until the create
    // call.
    if (view_formats.size() > 1) {
      ci.flags |= VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
      list.viewFormatCount = static_cast<std::uint32_t>(view_formats.size());
      list.pViewFormats = view_formats.data();
      ci.pNext = &list;
    }
    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult r = vkCreateSwapchainKHR(vk->vk_device(), &ci, nullptr, &created);
    release_swapchain();  // the old one is retired either way
    // On failure swapchain_ is already null, so acquire_texture() answers Validation until a later
    // configure() succeeds.
    if (r != VK_SUCCESS) return base::Err{vk_error("vkCreateSwapchainKHR", r)};
    swapchain_ = created;
    // The driver may create more images than were asked for, so the arrays are sized by its count
    // and not by `images`.
    std::uint32_t n = 0;
    vkGetSwapchainImagesKHR(vk->vk_device(), swapchain_, &n, nullptr);
    images_.resize(n);
    vkGetSwapchainImagesKHR(vk->vk_device(), swapchain_, &n, images_.data());
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    present_ready_.resize(n);
    // Kept per image and not per frame: a present gives no sign of when it has finished waiting,
    // but once the same image is acquired again its earlier semaphore is free.
    for (auto& s : present_ready_) vkCreateSemaphore(vk->vk_device(), &sci, nullptr, &s);
    // One more acquire semaphore than images: the next acquire never reuses
    // one that a pending submission still waits on.
    acquire_.resize(n + 1);
    for (auto& a : acquire_) vkCreateSemaphore(vk->vk_device(), &sci, nullptr, &a.semaphore);
    desc_ = TextureDesc{"surface-texture", {extent.width, extent.height, 1}, 1, 1, TextureDimension::D2, config.format,
                        config.usage | texture_usage::RENDER_ATTACHMENT, config.view_formats};
    return base::ok;
  }

  // Takes the next slot of the semaphore ring, acquires an image with it and wraps that image in a
  // texture handle. The handle holds until present() or until the image is dropped. An image still
  // held from an earlier acquire is given up first.
  SurfaceTexture acquire_texture() override {
    if (shm_) return acquire_shm();
    if (!device_ || swapchain_ == VK_NULL_HANDLE) return {SurfaceStatus::Validation, {}};
    drop_acquired();
    AcquireSlot& slot = acquire_[next_acquire_];
    // The submission that waited on this semaphore last must be done with it.
    if (slot.used_by > device_->completed_submission()) device_->wait_idle();
    std::uint32_t index = 0;
    VkResult r = vkAcquireNextImageKHR(device_->vk_device(), swapchain_, ACQUIRE_TIMEOUT_NS, slot.semaphore,
                                       VK_NULL_HANDLE, &index);
    // Each early return leaves next_acquire_ and the slot untouched. A failed acquire does not
    // signal the semaphore, so the next try can use the same one.
    switch (r) {
      case VK_SUCCESS:
      // A suboptimal acquire still hands over an image and signals the semaphore, so it has to go
      // through the same bookkeeping as a success.
      case VK_SUBOPTIMAL_KHR:
        break;
      case VK_TIMEOUT:
      case VK_NOT_READY:
        return {SurfaceStatus::Timeout, {}};
      case VK_ERROR_OUT_OF_DATE_KHR: {
        VkSurfaceCapabilitiesKHR sc{};
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_->vk_physical(), surface_, &sc);
        // A window with no area cannot be configured, so it is reported as Occluded; Outdated is
        // kept for cases where a new configure() can help.
        bool hidden = sc.currentExtent.width == 0 || sc.currentExtent.height == 0;
        return {hidden ? SurfaceStatus::Occluded : SurfaceStatus::Outdated, {}};
      }
      case VK_ERROR_SURFACE_LOST_KHR:
        return {SurfaceStatus::Lost, {}};
      default:
        log().warn("surface acquire failed ({}); the surface must be recreated", result_name(r));
        return {SurfaceStatus::Lost, {}};
    }
    next_acquire_ = (next_acquire_ + 1) % acquire_.size();
    // The semaphore is waited by the next submission, at latest present's.
    slot.used_by = device_->last_submission() + 1;
    acquired_index_ = index;
    acquired_ = device_->adopt_swapchain_image(images_[index], desc_, slot.semaphore);
    return {r == VK_SUBOPTIMAL_KHR ? SurfaceStatus::Suboptimal : SurfaceStatus::Success, acquired_};
  }

  // In swapchain mode this ends the life of the handle given out by acquire_texture(), whether or
  // not the present succeeds. Without an acquired image it does nothing.
  void present() override {
    if (shm_) return present_area({0, 0, desc_.size.width, desc_.size.height});
    if (!acquired_) return;
    // Picked by image index, so it matches the image that prepare_present() moves to the present
    // layout and that the present call below waits for.
    VkSemaphore ready = present_ready_[acquired_index_];
    if (auto r = device_->prepare_present(acquired_, ready); !r) {
      log().warn("surface present preparation failed: {}", r.error().message);
      drop_acquired();
      return;
    }
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &ready;
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain_;
    pi.pImageIndices = &acquired_index_;
    VkResult r = vkQueuePresentKHR(device_->vk_queue(), &pi);
    // Out-of-date and suboptimal show up again at the next acquire.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR && r != VK_ERROR_OUT_OF_DATE_KHR)
      log().warn("surface present failed ({})", result_name(r));
    device_->forget_swapchain_image(acquired_);
    acquired_ = {};
  }

  // Only the shared-memory mode can show part of a frame, as its texture keeps the rest. Through a
  // swapchain the area is ignored and the whole image is presented.
  void present_area(PixelRect area) override {
    if (!shm_) return present();
    if (!acquired_) return;
    // Only the handle for this frame is cleared; shm_texture_ still names the texture, and
    // read_back() copies from there.
    acquired_ = {};
    const PixelRect r = clipped_to_texture(area);
    // An empty area skips the copy but still reaches put(). A failed read-back returns before it,
    // so the server is not told to show stale pixels.
    if (r.width != 0 && r.height != 0 && !read_back(r)) return;
    // Also what the server uncovered since the last present.
    shm_->put(r);
  }

 private:
  // A semaphore for one acquire, with the number of the submission that waits on it. The semaphore
  // may be used again only once that submission has completed.
  struct AcquireSlot {
    VkSemaphore semaphore = VK_NULL_HANDLE;
    SubmissionIndex used_by = 0;
  };

  // Forgets the acquired image. One that was never presented still has its
  // acquire semaphore queued; submit the wait so the semaphore is free again.
  void drop_acquired() {
    // The texture belongs to the surface and no semaphore is pending in this mode, so clearing the
    // handle is enough.
    if (shm_) {
      acquired_ = {};
      return;
    }
    if (acquired_ && device_) {
      if (auto r = device_->flush(); !r) log().warn("surface flush failed: {}", r.error().message);
      device_->forget_swapchain_image(acquired_);
    }
    acquired_ = {};
  }

  // Safe to repeat: the arrays are emptied and the swapchain nulled. With no device set nothing
  // was ever created. The acquired image goes first, as its flush needs the acquire semaphore that
  // is destroyed below.
  void release_swapchain() {
    if (!device_) return;
    drop_acquired();
    device_->wait_idle();
    VkDevice d = device_->vk_device();
    // The timeline wait covers our submissions; the whole device idles too,
    // so that every queue operation that used these semaphores (presents
    // included) is known to be retired before they are destroyed.
    vkDeviceWaitIdle(d);
    for (VkSemaphore s : present_ready_) vkDestroySemaphore(d, s, nullptr);
    for (AcquireSlot& a : acquire_) vkDestroySemaphore(d, a.semaphore, nullptr);
    present_ready_.clear();
    acquire_.clear();
    // The next swapchain may have fewer slots, and an index left over from a longer ring would run
    // past its end.
    next_acquire_ = 0;
    images_.clear();
    if (swapchain_ != VK_NULL_HANDLE) vkDestroySwapchainKHR(d, swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
  }

  // The shared-memory presenter, made on first use with a device that
  // renders on the CPU; null when presenting through the swapchain.
  ShmPresenter* presenter(VulkanDevice& vk) {
    // The attempt is made once per surface and its outcome stands, even when it was turned down,
    // so a surface does not switch to shared memory after it has begun with a swapchain.
    if (!shm_tried_) {
      shm_tried_ = true;
      if (shm_wanted_ && !shm_refused.load() && renders_on_cpu(vk.vk_physical()))
        shm_ = ShmPresenter::open(display_name_.c_str(), window_);
    }
    return shm_.get();
  }

  // What the surface offers when presenting through shared memory: BGRA
  // textures (the bytes the server reads), usable as a copy source.
  void shm_capabilities(SurfaceCapabilities& caps) {
    std::erase_if(caps.formats,
                  [](TextureFormat f) { return f != TextureFormat::Bgra8Unorm && f != TextureFormat::Bgra8UnormSrgb; });
    if (caps.formats.empty()) {
      shm_.reset();
      return;
    }
    // These usages hold whatever the window system supports, because the frames are drawn into an
    // ordinary texture and not into a swapchain image.
    caps.usages |= texture_usage::COPY_SRC | texture_usage::COPY_DST | texture_usage::TEXTURE_BINDING;
    caps.keeps_contents = true;
  }

  // Replaces the texture, the read-back buffer and the segment together, as all three depend on
  // the size. The size is taken as given, without clamping; acquire_shm() compares it with the
  // window and reports Outdated when they differ. After any failure past the release, shm_texture_
  // is empty and acquires report Lost.
  base::Result<void, Error> configure_shm(VulkanDevice& vk, const SurfaceConfiguration& config) {
    if (config.format != TextureFormat::Bgra8Unorm && config.format != TextureFormat::Bgra8UnormSrgb)
      return base::Err{Error{ErrorKind::Validation, "surface does not offer the format"}};
    device_ = &vk;
    vk.wait_idle();
    acquired_ = {};
    release_shm_targets();
    if (!shm_->resize(config.width, config.height)) {
      // This surface is lost (its frames were to keep their pixels); the
      // next one made presents through a swapchain.
      shm_refused.store(true);
      return surface_error("the shared-memory segment could not be made");
    }
    // COPY_SRC is added whatever the caller asked for, because each present copies out of this
    // texture.
    desc_ = TextureDesc{"surface-texture", {config.width, config.height, 1}, 1, 1, TextureDimension::D2, config.format,
                        config.usage | texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC,
                        config.view_formats};
    auto texture = vk.create_texture(desc_);
    if (!texture) return base::Err{texture.error()};
    shm_texture_ = *texture;
    // Sized for the whole texture: at 800x600 a row of 3200 bytes is padded to 3328, which gives
    // 1996800 bytes. A smaller area has rows no longer and no more of them, so it fits too.
    auto buffer = vk.create_buffer(BufferDesc{"surface-readback",
                                              std::uint64_t{readback_row_bytes(config.width)} * config.height,
                                              buffer_usage::MAP_READ | buffer_usage::COPY_DST});
    if (!buffer) {
      // Gives the texture back as well, so that no frame is drawn that could not be read back.
      release_shm_targets();
      return base::Err{buffer.error()};
    }
    shm_readback_ = *buffer;
    return base::ok;
  }

  // Stands in for the statuses a swapchain would report, by comparing the window's present size
  // with the configured one. Each success returns the same texture, which is why its pixels last
  // from frame to frame.
  SurfaceTexture acquire_shm() {
    if (!device_) return {SurfaceStatus::Validation, {}};
    if (!shm_->usable() || !shm_texture_) return {SurfaceStatus::Lost, {}};
    const std::optional<Extent3d> shown = shm_->window_size();
    if (!shown) return {SurfaceStatus::Lost, {}};
    if (shown->width == 0 || shown->height == 0) return {SurfaceStatus::Occluded, {}};
    if (shown->width != desc_.size.width || shown->height != desc_.size.height) return {SurfaceStatus::Outdated, {}};
    acquired_ = shm_texture_;
    return {SurfaceStatus::Success, acquired_};
  }

  // The origin is checked first so that the subtractions cannot wrap. In a texture 800 wide, an
  // area at x 790 with width 50 is cut to 10. An origin outside gives an empty rectangle.
  PixelRect clipped_to_texture(PixelRect r) const {
    const std::uint32_t w = desc_.size.width, h = desc_.size.height;
    if (r.x >= w || r.y >= h) return {};
    return {r.x, r.y, std::min(r.width, w - r.x), std::min(r.height, h - r.y)};
  }

  // Copies `r` of the texture into the segment, once the frame's commands
  // are done; false when the copy or the wait failed.
  bool read_back(PixelRect r) {
    // The pitch follows the area and not the texture: 100 texels are 400 bytes, padded to 512. The
    // area is packed from the start of the buffer, so its position matters only when reading the
    // texture and writing the segment.
    const std::uint32_t row = readback_row_bytes(r.width);
    CommandEncoder encoder = device_->create_command_encoder("surface-readback");
    encoder.copy_texture_to_buffer({shm_texture_, 0, {r.x, r.y, 0}}, {shm_readback_, {0, row, r.height}},
                                   {r.width, r.height, 1});
    CommandBuffer commands = encoder.finish();
    bool mapped = false;
    // The order matters and each step runs only if the one before succeeded: submit the copy, ask
    // for the mapping, then block until the device is done. The mapping reports its own result
    // through the callback, so `mapped` is tested apart from `waited`.
    const bool waited = device_->submit(std::span(&commands, 1)) &&
                        device_->map_read_async(shm_readback_, [&](base::Result<void, Error> m) { mapped = m.ok(); }) &&
                        device_->poll(true);
    if (!waited || !mapped) {
      device_->unmap(shm_readback_);
      log().warn("surface read-back failed; the frame is not shown");
      return false;
    }
    const std::span<const std::byte> src = device_->mapped_range(shm_readback_);
    const std::span<std::byte> dst = shm_->pixels();
    if (!dst.empty()) {
      const std::size_t stride = std::size_t{desc_.size.width} * 4;
      for (std::uint32_t y = 0; y < r.height; ++y) {
        // The segment has no row padding, unlike the buffer. At a width of 800, an area starting
        // at (10, 20) is written from byte 20 * 3200 + 40 = 64040.
        std::memcpy(dst.data() + (r.y + y) * stride + std::size_t{r.x} * 4, src.data() + std::size_t{y} * row,
                    std::size_t{r.width} * 4);
      }
    }
    device_->unmap(shm_readback_);
    return true;
  }

  // Waits before destroying, since submitted frames may still use the texture. Clearing the
  // handles makes a second call harmless and makes acquire_shm() report Lost.
  void release_shm_targets() {
    if (!device_) return;
    if (shm_texture_ || shm_readback_) device_->wait_idle();
    if (shm_texture_) device_->destroy_texture(shm_texture_);
    if (shm_readback_) device_->destroy_buffer(shm_readback_);
    shm_texture_ = {};
    shm_readback_ = {};
  }

  std::shared_ptr<InstanceShared> instance_;
  VkSurfaceKHR surface_;
  std::string display_name_;
  std::uint32_t window_;
  bool shm_wanted_;
  bool shm_tried_ = false;
  // Non-null means shared-memory mode.
  std::unique_ptr<ShmPresenter> shm_;
  TextureHandle shm_texture_;
  BufferHandle shm_readback_;
  // Not owned; null until the first configure() that gets past its checks.
  VulkanDevice* device_ = nullptr;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<VkImage> images_;
  std::vector<VkSemaphore> present_ready_;
  std::vector<AcquireSlot> acquire_;
  std::size_t next_acquire_ = 0;
  // Describes what was really created, so its size can differ from the requested one after
  // clamping.
  TextureDesc desc_;
  // Empty when no frame is open. In shared-memory mode it is a copy of shm_texture_ and owns
  // nothing of its own.
  TextureHandle acquired_;
  std::uint32_t acquired_index_ = 0;
};

}  // namespace

// Refuses early when the instance has no Xlib support or the window is incomplete, so the display
// pointer is not null when it is used. The new VulkanSurface owns the surface handle and shares
// the instance.
base::Result<std::unique_ptr<Surface>, Error> create_surface(const std::shared_ptr<InstanceShared>& instance,
                                                             const NativeWindow& window) {
  if (!instance->xlib_surface) return surface_error("the vulkan loader offers no xlib surfaces");
  if (window.xlib_display == nullptr || window.xlib_window == 0) return surface_error("no native window");
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (VkResult r = create_xlib_surface(instance->instance, window, &surface); r != VK_SUCCESS)
    return base::Err{vk_error("vkCreateXlibSurfaceKHR", r)};
  return std::unique_ptr<Surface>(std::make_unique<VulkanSurface>(instance, surface, window));
}

}  // namespace gpu::vulkan
