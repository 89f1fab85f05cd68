#pragma once
// The GPU layer's objects: instance, adapter, device (with its queue) and
// window surface. One abstract Device class; the Vulkan backend and the
// recording/no-op backend implement it.
//
// Threads: an Instance, its Adapters and Devices are used from one thread at
// a time (the renderer's thread); nothing here is internally locked unless a
// method says so. Callbacks given to map_read_async run inside poll() on the
// polling thread.
//
// Ownership: a device owns every object it created; destroy_* releases the
// handle at once and the driver object once the GPU has finished the work
// that was submitted before the call. Destroying the device waits for the GPU.

#include "gpu/commands.hpp"
#include "gpu/types.hpp"

#include <base/result.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gpu {

// Submissions are numbered from 1; 0 means "nothing".
using SubmissionIndex = std::uint64_t;

// Each executed call as one text line ("draw_indexed 36 1 0 0 4"), in the
// order the backend performs it. The recording backend always fills it; the
// Vulkan backend fills it while a trace is attached.
using CallTrace = std::vector<std::string>;

class Device {
 public:
  virtual ~Device() = default;
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  virtual BackendKind backend() const = 0;
  virtual const Limits& limits() const = 0;
  virtual const Features& features() const = 0;
  // Sample counts allowed for render attachments of the format.
  virtual SampleCountMask sample_counts(TextureFormat format) const = 0;

  // ---- resources (render thread) ----
  virtual base::Result<BufferHandle, Error> create_buffer(const BufferDesc& desc) = 0;
  virtual void destroy_buffer(BufferHandle buffer) = 0;
  virtual std::uint64_t buffer_size(BufferHandle buffer) const = 0;

  virtual base::Result<TextureHandle, Error> create_texture(const TextureDesc& desc) = 0;
  virtual void destroy_texture(TextureHandle texture) = 0;
  virtual const TextureDesc& texture_desc(TextureHandle texture) const = 0;

  virtual base::Result<TextureViewHandle, Error> create_texture_view(TextureHandle texture,
                                                                     const TextureViewDesc& desc) = 0;
  virtual void destroy_texture_view(TextureViewHandle view) = 0;

  virtual base::Result<SamplerHandle, Error> create_sampler(const SamplerDesc& desc) = 0;
  virtual void destroy_sampler(SamplerHandle sampler) = 0;

  virtual base::Result<BindGroupLayoutHandle, Error> create_bind_group_layout(const BindGroupLayoutDesc& desc) = 0;
  virtual void destroy_bind_group_layout(BindGroupLayoutHandle layout) = 0;

  virtual base::Result<BindGroupHandle, Error> create_bind_group(const BindGroupDesc& desc) = 0;
  virtual void destroy_bind_group(BindGroupHandle group) = 0;

  virtual base::Result<PipelineLayoutHandle, Error> create_pipeline_layout(const PipelineLayoutDesc& desc) = 0;
  virtual void destroy_pipeline_layout(PipelineLayoutHandle layout) = 0;

  virtual base::Result<ShaderModuleHandle, Error> create_shader_module(const ShaderModuleDesc& desc) = 0;
  virtual void destroy_shader_module(ShaderModuleHandle module) = 0;

  virtual base::Result<RenderPipelineHandle, Error> create_render_pipeline(const RenderPipelineDesc& desc) = 0;
  virtual void destroy_render_pipeline(RenderPipelineHandle pipeline) = 0;

  // Checks and keeps a bundle's recorded calls. Use RenderBundleEncoder::finish.
  virtual base::Result<RenderBundleHandle, Error> create_render_bundle(const RenderBundleEncoderDesc& desc,
                                                                       CommandList list) = 0;
  virtual void destroy_render_bundle(RenderBundleHandle bundle) = 0;

  CommandEncoder create_command_encoder(std::string label = {}) { return CommandEncoder(std::move(label)); }
  RenderBundleEncoder create_render_bundle_encoder(RenderBundleEncoderDesc desc) {
    return RenderBundleEncoder(*this, std::move(desc));
  }

  // ---- queue (render thread) ----
  // Queue writes take effect before any command buffer submitted after them.
  virtual base::Result<void, Error> write_buffer(BufferHandle buffer, std::uint64_t offset,
                                                 std::span<const std::byte> data) = 0;
  virtual base::Result<void, Error> write_texture(const TexelCopyTextureInfo& dst, std::span<const std::byte> data,
                                                  const TexelCopyBufferLayout& layout, Extent3d size) = 0;
  // Checks and executes the command buffers in order. A failed check executes
  // none of them.
  virtual base::Result<SubmissionIndex, Error> submit(std::span<CommandBuffer> buffers) = 0;
  base::Result<SubmissionIndex, Error> submit(CommandBuffer buffer) { return submit(std::span(&buffer, 1)); }
  // The highest submission the GPU has finished.
  virtual SubmissionIndex completed_submission() = 0;
  // The most recent submission made.
  virtual SubmissionIndex last_submission() const = 0;

  // ---- mapping (render thread) ----
  // Asks for a read mapping of a MAP_READ buffer once the work submitted so
  // far is done; `done` runs inside a later poll().
  virtual base::Result<void, Error> map_read_async(BufferHandle buffer,
                                                   std::function<void(base::Result<void, Error>)> done) = 0;
  // Runs finished callbacks; with `wait`, first waits for all submitted work.
  virtual base::Result<void, Error> poll(bool wait) = 0;
  // The mapped bytes of a MAP_READ buffer after its callback reported success;
  // valid until unmap().
  virtual std::span<const std::byte> mapped_range(BufferHandle buffer) = 0;
  virtual void unmap(BufferHandle buffer) = 0;
  // The host memory of a MAP_WRITE buffer (mapped for its whole life). The
  // caller must not write while submitted work still reads it.
  virtual std::span<std::byte> mapped_write_range(BufferHandle buffer) = 0;

  // ---- tracing ----
  // Attaches (or, with nullptr, detaches) a trace that receives every call
  // the backend executes.
  virtual void set_trace(CallTrace* trace) = 0;
};

// A window surface. Created by an Instance, configured with a Device.
class Surface {
 public:
  virtual ~Surface() = default;
  // Formats, present modes and alpha modes the surface offers with the device.
  virtual base::Result<SurfaceCapabilities, Error> capabilities(Device& device) = 0;
  // Configures (or reconfigures) the surface. Drops any acquired texture.
  virtual base::Result<void, Error> configure(Device& device, const SurfaceConfiguration& config) = 0;
  // Acquires the next texture. Timeout, Occluded and Outdated are cured by a
  // later frame (Outdated by configuring again); Lost needs a new surface.
  virtual SurfaceTexture acquire_texture() = 0;
  // Presents the acquired texture; commands writing it must be submitted first.
  virtual void present() = 0;
  // As present, when only `area` changed since the last present. A surface
  // whose texture keeps its contents (SurfaceCapabilities::keeps_contents)
  // then sends only that part; others present the whole texture.
  virtual void present_area(PixelRect area) {
    (void)area;
    present();
  }
};

struct DeviceDesc {
  std::string label;
  Features required_features;
  Limits required_limits;  // each limit must be within the adapter's
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual const AdapterInfo& info() const = 0;
  virtual const Limits& limits() const = 0;
  virtual const Features& features() const = 0;
  // True when TRANSIENT_ATTACHMENT textures use less memory (lazily
  // allocated memory exists). False on desktop GPUs and lavapipe.
  virtual bool transient_attachments_save_memory() const = 0;
  virtual base::Result<std::unique_ptr<Device>, Error> request_device(const DeviceDesc& desc) = 0;
};

struct InstanceDesc {
  std::uint32_t backends = backend::ALL;
  // The no-op backend is offered only when its bit is set and this is true.
  bool noop_enabled = false;
  // Vulkan validation layers. Every message goes to `on_validation_message`
  // (from any thread) and to the log at warning level.
  bool validation = false;
  std::function<void(std::string_view)> on_validation_message;
};

struct AdapterOptions {
  // Prefer a CPU adapter (lavapipe) over hardware ones.
  bool force_fallback_adapter = false;
};

class Instance {
 public:
  // Never fails: a backend that cannot start offers no adapter.
  static std::unique_ptr<Instance> create(const InstanceDesc& desc);
  virtual ~Instance() = default;

  virtual base::Result<std::unique_ptr<Adapter>, Error> request_adapter(const AdapterOptions& options) = 0;
  virtual base::Result<std::unique_ptr<Surface>, Error> create_surface(const NativeWindow& window) = 0;
};

}  // namespace gpu
