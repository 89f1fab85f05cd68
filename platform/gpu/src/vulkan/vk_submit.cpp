// Vulkan device: the upload ring, submission, mapping and swapchain images.

#include "vulkan/vk_device.hpp"

#include "base/check.hpp"

#include <base/log.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace gpu::vulkan {
namespace {

base::Err<Error> invalid(std::string message) { return base::Err{Error{ErrorKind::Validation, std::move(message)}}; }

// Rounds by division, so `a` need not be a power of two, but it must not be zero. 300 aligned to
// 256 gives 555 / 256 = 2, then 512.
std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

// ---- upload ring --------------------------------------------------------------

base::Result<UploadRing::Slice, Error> UploadRing::allocate(std::uint64_t size, std::uint64_t alignment) {
  // First fit over the chunks still being filled. With 100 bytes used and an alignment of 16, a
  // 50-byte slice starts at 112 and leaves `used` at 162.
  for (Chunk& c : open_) {
    std::uint64_t at = align_up(c.used, alignment);
    if (at + size <= c.size) {
      c.used = at + size;
      return Slice{c.buffer, at, c.memory.mapped + at};
    }
  }
  // A request larger than CHUNK_SIZE gets a chunk of its own size, rounded up to 256, so one big
  // upload is still a single contiguous slice.
  std::uint64_t want = std::max<std::uint64_t>(CHUNK_SIZE, align_up(size, 256));
  auto reuse = std::find_if(free_.begin(), free_.end(), [&](const Chunk& c) { return c.size >= want; });
  Chunk c;
  if (reuse != free_.end()) {
    // Copied out before the erase, which invalidates the iterator.
    c = *reuse;
    free_.erase(reuse);
  } else {
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = want;
    ci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (VkResult r = vkCreateBuffer(device_.vk_device(), &ci, nullptr, &c.buffer); r != VK_SUCCESS)
      return base::Err{vk_error("vkCreateBuffer", r)};
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device_.vk_device(), c.buffer, &req);
    // Coherent memory lets the caller write through the slice's pointer without flushing the range
    // before the submission.
    auto mem = device_.allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!mem) {
      // The chunk is in none of the three lists yet, so release_all would not find this buffer.
      vkDestroyBuffer(device_.vk_device(), c.buffer, nullptr);
      return base::Err{mem.error()};
    }
    c.memory = *mem;
    vkBindBufferMemory(device_.vk_device(), c.buffer, c.memory.memory, 0);
    c.size = want;
  }
  // The slice starts at offset 0, which meets every alignment, so none is applied here.
  c.used = size;
  open_.push_back(c);
  return Slice{c.buffer, 0, c.memory.mapped};
}

// Stamps every open chunk, even a partly filled one, with the submission that reads it. The next
// allocate then starts on a free or new chunk, and no chunk is written while the GPU may be
// copying from it.
void UploadRing::close(SubmissionIndex submission) {
  for (Chunk& c : open_) {
    c.submission = submission;
    closed_.push_back(c);
  }
  open_.clear();
}

void UploadRing::recycle(SubmissionIndex completed) {
  // Chunks are closed in rising submission order, so the first one still in use ends the search.
  while (!closed_.empty() && closed_.front().submission <= completed) {
    Chunk c = closed_.front();
    closed_.pop_front();
    c.used = 0;
    // Keep a few chunks for reuse; release the rest so a burst of uploads
    // does not pin memory for the life of the device.
    if (free_.size() < 4) {
      free_.push_back(c);
    } else {
      vkDestroyBuffer(device_.vk_device(), c.buffer, nullptr);
      device_.free_memory(c.memory);
    }
  }
}

// Frees chunks whatever their submission, so the GPU must have finished with them before this is
// called.
void UploadRing::release_all() {
  auto drop = [&](Chunk& c) {
    vkDestroyBuffer(device_.vk_device(), c.buffer, nullptr);
    device_.free_memory(c.memory);
  };
  for (Chunk& c : open_) drop(c);
  for (Chunk& c : closed_) drop(c);
  for (Chunk& c : free_) drop(c);
  open_.clear();
  closed_.clear();
  free_.clear();
}

// ---- submission ---------------------------------------------------------------

SubmissionIndex VulkanDevice::completed_submission() {
  std::uint64_t value = 0;
  // end_and_submit makes each submission signal the timeline with its own index, so the counter
  // reads directly as the newest finished submission.
  vkGetSemaphoreCounterValue(device_, timeline_, &value);
  return value;
}

// Runs the deferred destructions whose submission is finished, then returns upload chunks to the
// ring. The walk stops at the first unfinished entry, so the graveyard has to stay ordered by
// submission.
void VulkanDevice::collect() {
  SubmissionIndex done = completed_submission();
  while (!graveyard_.empty() && graveyard_.front().first <= done) {
    // Moved out and popped before the call, so a function that adds to the graveyard does not
    // disturb the entry being run.
    auto fn = std::move(graveyard_.front().second);
    graveyard_.pop_front();
    fn();
  }
  uploads_.recycle(done);
}

// Opens the primary command buffer for the next submission, with the queued initialisations and
// uploads already recorded in it. Pass the result to end_and_submit before beginning another,
// since both would reserve the same index.
base::Result<VkCommandBuffer, Error> VulkanDevice::begin_commands() {
  collect();
  SubmissionIndex done = completed_submission();
  CommandPoolSlot* slot = nullptr;
  // A pool may be reset once none of its buffers is still executing, which holds when its
  // submission is at or below the completed one. If all are busy, a new pool is added, so the
  // count follows the submissions in flight.
  for (auto& p : command_pools_)
    if (p.submission <= done) { slot = &p; break; }
  if (slot == nullptr) {
    VkCommandPoolCreateInfo ci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    ci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    ci.queueFamilyIndex = queue_family_;
    CommandPoolSlot s;
    if (VkResult r = vkCreateCommandPool(device_, &ci, nullptr, &s.pool); r != VK_SUCCESS)
      return base::Err{vk_error("vkCreateCommandPool", r)};
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (VkResult r = vkAllocateCommandBuffers(device_, &ai, &s.buffer); r != VK_SUCCESS) {
      vkDestroyCommandPool(device_, s.pool, nullptr);
      return base::Err{vk_error("vkAllocateCommandBuffers", r)};
    }
    command_pools_.push_back(s);
    slot = &command_pools_.back();
  } else {
    // Resets the primary and the slot's secondaries in one call; their handles stay allocated for
    // recording again.
    vkResetCommandPool(device_, slot->pool, 0);
  }
  // Reserve the pool for the submission about to be made.
  slot->submission = last_submitted_ + 1;
  // The secondaries kept from earlier use are handed out again from the first.
  slot->secondaries_used = 0;
  // Kept as an index because a later push_back can move the slots and leave a pointer dangling.
  recording_slot_ = static_cast<std::size_t>(slot - command_pools_.data());
  VkCommandBuffer cb = slot->buffer;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  // Goes ahead of the caller's commands, so they find their textures initialised and the queued
  // writes in place.
  record_pending(cb);
  return cb;
}

// Hands out a secondary that lives as long as the submission being recorded. It draws on the slot
// begin_commands chose, so that call has to come first. Allocation happens just when the slot's
// earlier secondaries are used up.
base::Result<VkCommandBuffer, Error> VulkanDevice::frame_secondary() {
  CommandPoolSlot& slot = command_pools_[recording_slot_];
  if (slot.secondaries_used == slot.secondaries.size()) {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = slot.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (VkResult r = vkAllocateCommandBuffers(device_, &ai, &cb); r != VK_SUCCESS)
      return base::Err{vk_error("vkAllocateCommandBuffers", r)};
    slot.secondaries.push_back(cb);
  }
  return slot.secondaries[slot.secondaries_used++];
}

// Allocates from a separate pool, made on first use, that begin_commands does not reset. A buffer
// from here therefore keeps its recording across submissions, unlike one from frame_secondary.
base::Result<VkCommandBuffer, Error> VulkanDevice::bundle_secondary() {
  if (bundle_pool_ == VK_NULL_HANDLE) {
    VkCommandPoolCreateInfo ci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    ci.queueFamilyIndex = queue_family_;
    if (VkResult r = vkCreateCommandPool(device_, &ci, nullptr, &bundle_pool_); r != VK_SUCCESS)
      return base::Err{vk_error("vkCreateCommandPool", r)};
  }
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = bundle_pool_;
  ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (VkResult r = vkAllocateCommandBuffers(device_, &ai, &cb); r != VK_SUCCESS)
    return base::Err{vk_error("vkAllocateCommandBuffers", r)};
  return cb;
}

// Makes all earlier writes available and visible to everything recorded after it. Reads are absent
// from the source mask because a write after a read needs execution order alone.
void full_barrier(VkCommandBuffer cb) {
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  mb.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  mb.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  mb.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  di.memoryBarrierCount = 1;
  di.pMemoryBarriers = &mb;
  vkCmdPipelineBarrier2(cb, &di);
}

// Records the queued work in dependency order: layout transitions, clears, buffer fills, then
// copies. Each queue is emptied once recorded, so the command buffer must go on to be submitted.
void VulkanDevice::record_pending(VkCommandBuffer cb) {
  if (!pending_inits_.empty()) {
    std::vector<VkImageMemoryBarrier2> barriers;
    for (const PendingInit& p : pending_inits_) {
      VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
      // The same stage mask as the semaphore waits in end_and_submit. This chains the transition
      // behind the wait, so a swapchain image does not change layout before it has been acquired.
      b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
      // An undefined old layout lets the driver discard the contents, which suits images that hold
      // nothing of value yet.
      b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = p.image;
      b.subresourceRange = {p.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
      barriers.push_back(b);
    }
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.imageMemoryBarrierCount = static_cast<std::uint32_t>(barriers.size());
    di.pImageMemoryBarriers = barriers.data();
    vkCmdPipelineBarrier2(cb, &di);
    // New textures start zeroed (transparent black, depth 0) like WebGPU's.
    for (const PendingInit& p : pending_inits_) {
      // Swapchain images are queued with `clear` false: they get the transition but no zeroing.
      if (!p.clear) continue;
      VkImageSubresourceRange range{p.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
      if (p.aspect & VK_IMAGE_ASPECT_COLOR_BIT) {
        VkClearColorValue zero{};
        vkCmdClearColorImage(cb, p.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
      } else {
        VkClearDepthStencilValue zero{};
        vkCmdClearDepthStencilImage(cb, p.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
      }
    }
    pending_inits_.clear();
  }
  for (VkBuffer b : pending_zero_) vkCmdFillBuffer(cb, b, 0, VK_WHOLE_SIZE, 0);
  // Read before the queue is cleared, as the barrier below depends on it.
  bool any = !pending_zero_.empty();
  pending_zero_.clear();
  // Fills and copies are both transfers that may overlap. Without this, a fill could land after an
  // upload to the same buffer and wipe it.
  if (any) full_barrier(cb);
  for (const PendingUpload& u : pending_uploads_) {
    // A set buffer handle marks a buffer copy; otherwise the entry targets a texture, using its
    // prepared region.
    if (u.dst_buffer) {
      VkBufferCopy region{u.src_offset, u.dst_offset, u.size};
      vkCmdCopyBuffer(cb, u.src, buffers_.get(u.dst_buffer).buffer, 1, &region);
    } else {
      vkCmdCopyBufferToImage(cb, u.src, textures_.get(u.dst_texture).image, VK_IMAGE_LAYOUT_GENERAL, 1, &u.region);
    }
  }
  pending_uploads_.clear();
  // Recorded even when nothing was queued. Barriers reach back over earlier submissions on the
  // same queue, so this also orders the caller's commands after those.
  full_barrier(cb);
}

// Closes `cb`, submits it and returns its index. `signal_binary` may be null; prepare_present
// passes the semaphore that presentation waits on.
base::Result<SubmissionIndex, Error> VulkanDevice::end_and_submit(VkCommandBuffer cb, VkSemaphore signal_binary) {
  // Make every write visible to the host, for mapped reads.
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  mb.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  mb.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
  mb.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  di.memoryBarrierCount = 1;
  di.pMemoryBarriers = &mb;
  vkCmdPipelineBarrier2(cb, &di);
  if (VkResult r = vkEndCommandBuffer(cb); r != VK_SUCCESS) return base::Err{vk_error("vkEndCommandBuffer", r)};

  // The same number begin_commands reserved for the pool slot, as last_submitted_ has not moved
  // since.
  SubmissionIndex index = last_submitted_ + 1;
  std::vector<VkSemaphoreSubmitInfo> waits;
  for (VkSemaphore s : pending_waits_) {
    VkSemaphoreSubmitInfo w{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    w.semaphore = s;
    w.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    waits.push_back(w);
  }
  std::vector<VkSemaphoreSubmitInfo> signals;
  VkSemaphoreSubmitInfo sig{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  sig.semaphore = timeline_;
  // Timeline values must rise with each signal, which the index does by one per submission.
  sig.value = index;
  sig.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  signals.push_back(sig);
  // Presentation waits on binary semaphores, not timeline ones, so it needs a signal of its own.
  if (signal_binary != VK_NULL_HANDLE) {
    VkSemaphoreSubmitInfo s2{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    s2.semaphore = signal_binary;
    s2.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    signals.push_back(s2);
  }
  VkCommandBufferSubmitInfo cbi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
  cbi.commandBuffer = cb;
  VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  si.waitSemaphoreInfoCount = static_cast<std::uint32_t>(waits.size());
  si.pWaitSemaphoreInfos = waits.data();
  si.commandBufferInfoCount = 1;
  si.pCommandBufferInfos = &cbi;
  si.signalSemaphoreInfoCount = static_cast<std::uint32_t>(signals.size());
  si.pSignalSemaphoreInfos = signals.data();
  if (VkResult r = vkQueueSubmit2(queue_, 1, &si, VK_NULL_HANDLE); r != VK_SUCCESS)
    return base::Err{vk_error("vkQueueSubmit2", r)};
  // A binary semaphore's signal is consumed by one wait, so these must not be waited on again.
  // This and the next two updates follow a successful submit: had the index advanced on failure,
  // waiting for it would block on a value that is not signalled.
  pending_waits_.clear();
  last_submitted_ = index;
  uploads_.close(index);
  return index;
}

base::Result<SubmissionIndex, Error> VulkanDevice::submit(std::span<CommandBuffer> buffers) {
  // All lists are validated before recording starts, so a rejected one leaves the queued uploads
  // and initialisations untouched.
  for (const CommandBuffer& b : buffers)
    if (auto v = validate_list(b.list); !v) return base::Err{v.error()};
  auto cb = begin_commands();
  if (!cb) return base::Err{cb.error()};
  // Lists run in span order within one command buffer and share one index. An empty span still
  // submits whatever was queued.
  for (const CommandBuffer& b : buffers) execute(*cb, b.list);
  return end_and_submit(*cb, VK_NULL_HANDLE);
}

// Blocks until the last submission finishes. Queued writes are not flushed and map callbacks are
// not run; poll does both.
void VulkanDevice::wait_idle() {
  if (last_submitted_ == 0) return;
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &timeline_;
  wi.pValues = &last_submitted_;
  vkWaitSemaphores(device_, &wi, UINT64_MAX);
}

// ---- mapping ------------------------------------------------------------------

base::Result<void, Error> VulkanDevice::map_read_async(BufferHandle handle,
                                                       std::function<void(base::Result<void, Error>)> done) {
  // An error returned here means `done` is not called. On success it runs later, from poll or
  // unmap, even if the GPU has already finished.
  Buffer& b = buffers_.get(handle);
  if (!(b.desc.usage & buffer_usage::MAP_READ)) return invalid("map-read needs a map-read buffer");
  if (b.map_state != Buffer::MapState::Unmapped) return invalid("buffer is already mapped or being mapped");
  b.map_state = Buffer::MapState::Pending;
  // Queue writes not yet submitted go out with the next submission (at the
  // latest poll's flush); the mapping waits for that one too.
  bool pending = !pending_uploads_.empty() || !pending_inits_.empty() || !pending_zero_.empty();
  // With last_submitted_ at 7, the map waits for 7 if nothing is queued, or for 8 if a write is.
  pending_maps_.push_back({handle, last_submitted_ + (pending ? 1 : 0), std::move(done)});
  return base::ok;
}

base::Result<void, Error> VulkanDevice::flush() {
  // Acquire semaphores count as work too, since a submission is what waits on them.
  if (pending_uploads_.empty() && pending_inits_.empty() && pending_zero_.empty() && pending_waits_.empty())
    return base::ok;
  auto cb = begin_commands();
  if (!cb) return base::Err{cb.error()};
  auto s = end_and_submit(*cb, VK_NULL_HANDLE);
  if (!s) return base::Err{s.error()};
  return base::ok;
}

// Submits queued work, frees what has finished and completes ready maps. With `wait` false it
// takes the timeline as it stands, so a map may need several polls.
base::Result<void, Error> VulkanDevice::poll(bool wait) {
  // Queue writes waiting for a submission would otherwise never land.
  if (auto f = flush(); !f) return f;
  if (wait && last_submitted_ > 0) {
    VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wi.semaphoreCount = 1;
    wi.pSemaphores = &timeline_;
    wi.pValues = &last_submitted_;
    if (VkResult r = vkWaitSemaphores(device_, &wi, UINT64_MAX); r != VK_SUCCESS)
      return base::Err{vk_error("vkWaitSemaphores", r)};
  }
  collect();
  SubmissionIndex done = completed_submission();
  // Ready maps are moved out first, so a callback may start or cancel maps without changing the
  // list being walked.
  std::vector<PendingMap> ready;
  std::erase_if(pending_maps_, [&](PendingMap& m) {
    if (m.after > done) return false;
    ready.push_back(std::move(m));
    return true;
  });
  for (PendingMap& m : ready) {
    // Set before the callback, which can then call mapped_range on the buffer.
    buffers_.get(m.buffer).map_state = Buffer::MapState::Mapped;
    m.done(base::ok);
  }
  return base::ok;
}

std::span<const std::byte> VulkanDevice::mapped_range(BufferHandle handle) {
  Buffer& b = buffers_.get(handle);
  QUON_CHECK(b.map_state == Buffer::MapState::Mapped, "mapped range of a buffer that is not mapped");
  // The memory is already mapped; map_state tracks who may read it, and no Vulkan map call is made
  // here.
  return {b.memory.mapped, b.desc.size};
}

// Cancels a map still pending, telling its callback with an error, and otherwise just resets the
// state. The memory itself stays mapped.
void VulkanDevice::unmap(BufferHandle handle) {
  Buffer& b = buffers_.get(handle);
  if (b.map_state == Buffer::MapState::Pending) {
    std::erase_if(pending_maps_, [&](PendingMap& m) {
      if (m.buffer != handle) return false;
      m.done(base::Err{Error{ErrorKind::Validation, "buffer unmapped before mapping completed"}});
      return true;
    });
  }
  b.map_state = Buffer::MapState::Unmapped;
}

// Depends on usage alone, not on map_state, and does not wait for submissions that may still read
// the buffer.
std::span<std::byte> VulkanDevice::mapped_write_range(BufferHandle handle) {
  Buffer& b = buffers_.get(handle);
  QUON_CHECK(b.desc.usage & buffer_usage::MAP_WRITE, "mapped write range of a buffer without map-write usage");
  return {b.memory.mapped, b.desc.size};
}

// ---- swapchain images ---------------------------------------------------------

TextureHandle VulkanDevice::adopt_swapchain_image(VkImage image, const TextureDesc& desc, VkSemaphore acquired) {
  // Wraps an image owned by the swapchain, so no memory is attached and `external` is set.
  Texture t;
  t.desc = desc;
  t.image = image;
  t.external = true;
  // Each acquire hands over an image whose contents are undefined.
  pending_inits_.push_back(PendingInit{image, VK_IMAGE_ASPECT_COLOR_BIT, false});
  // The next submission, whichever call makes it, waits for the acquire before touching the image.
  pending_waits_.push_back(acquired);
  return textures_.insert(std::move(t));
}

void VulkanDevice::forget_swapchain_image(TextureHandle texture) {
  // A handle no longer in the table is ignored.
  if (textures_.contains(texture)) destroy_texture(texture);
}

// Moves the image to the present layout in a submission of its own, which signals `ready`. It has
// to follow the submissions that draw to the image.
base::Result<void, Error> VulkanDevice::prepare_present(TextureHandle texture, VkSemaphore ready) {
  VkImage image = textures_.get(texture).image;
  // Also records a queued initialisation, so an image nothing has drawn to is in the general
  // layout that the barrier below expects.
  auto cb = begin_commands();
  if (!cb) return base::Err{cb.error()};
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  // No destination access is given: the `ready` semaphore makes the writes visible to
  // presentation.
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  di.imageMemoryBarrierCount = 1;
  di.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(*cb, &di);
  auto s = end_and_submit(*cb, ready);
  if (!s) return base::Err{s.error()};
  return base::ok;
}

}  // namespace gpu::vulkan
