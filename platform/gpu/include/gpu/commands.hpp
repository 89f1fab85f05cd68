#pragma once
// Command recording. Encoders pack calls into a CommandList on the CPU; no
// backend is involved until the list is submitted (a command buffer) or
// turned into a render bundle. Both the Vulkan and the recording backend
// consume the same lists, which is what makes the recording backend a
// faithful stand-in for plan tests.
//
// Threads: an encoder belongs to the thread that records into it. Handles are
// not checked while recording; the device checks them when the list is
// submitted or finished into a bundle.

#include "gpu/types.hpp"

#include <base/result.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace gpu {

class Device;

namespace cmd {
struct BeginRenderPass { std::uint32_t pass; };  // index into CommandList::passes
struct EndRenderPass {};
struct SetPipeline { RenderPipelineHandle pipeline; };
struct SetBindGroup {
  std::uint32_t index;
  BindGroupHandle group;
  std::uint32_t offsets_begin;  // into CommandList::dynamic_offsets
  std::uint32_t offsets_count;
};
struct SetVertexBuffer { std::uint32_t slot; BufferHandle buffer; std::uint64_t offset; std::uint64_t size; };
struct SetIndexBuffer { BufferHandle buffer; IndexFormat format; std::uint64_t offset; std::uint64_t size; };
struct Draw { std::uint32_t vertex_count, instance_count, first_vertex, first_instance; };
struct DrawIndexed {
  std::uint32_t index_count, instance_count, first_index;
  std::int32_t base_vertex;
  std::uint32_t first_instance;
};
struct SetViewport { float x, y, width, height, min_depth, max_depth; };
struct SetScissor { std::uint32_t x, y, width, height; };
struct SetBlendConstant { Color color; };
struct ExecuteBundles { std::uint32_t begin, count; };  // into CommandList::bundles
struct CopyBufferToBuffer {
  BufferHandle src; std::uint64_t src_offset;
  BufferHandle dst; std::uint64_t dst_offset;
  std::uint64_t size;
};
struct CopyBufferToTexture { TexelCopyBufferInfo src; TexelCopyTextureInfo dst; Extent3d size; };
struct CopyTextureToBuffer { TexelCopyTextureInfo src; TexelCopyBufferInfo dst; Extent3d size; };
struct CopyTextureToTexture { TexelCopyTextureInfo src; TexelCopyTextureInfo dst; Extent3d size; };
}  // namespace cmd

using Command = std::variant<cmd::BeginRenderPass, cmd::EndRenderPass, cmd::SetPipeline, cmd::SetBindGroup,
                             cmd::SetVertexBuffer, cmd::SetIndexBuffer, cmd::Draw, cmd::DrawIndexed,
                             cmd::SetViewport, cmd::SetScissor, cmd::SetBlendConstant, cmd::ExecuteBundles,
                             cmd::CopyBufferToBuffer, cmd::CopyBufferToTexture, cmd::CopyTextureToBuffer,
                             cmd::CopyTextureToTexture>;

struct CommandList {
  std::string label;
  std::vector<Command> commands;
  std::vector<std::uint32_t> dynamic_offsets;
  std::vector<RenderBundleHandle> bundles;
  std::vector<RenderPassDesc> passes;

  std::span<const std::uint32_t> offsets_of(const cmd::SetBindGroup& c) const {
    return std::span(dynamic_offsets).subspan(c.offsets_begin, c.offsets_count);
  }
};

// A finished command encoder, ready for Device::submit.
struct CommandBuffer {
  CommandList list;
};

namespace detail {
// The draw-level calls shared by render passes and render bundles.
class DrawRecorder {
 public:
  void set_pipeline(RenderPipelineHandle pipeline);
  void set_bind_group(std::uint32_t index, BindGroupHandle group, std::span<const std::uint32_t> dynamic_offsets = {});
  // size 0: to the end of the buffer.
  void set_vertex_buffer(std::uint32_t slot, BufferHandle buffer, std::uint64_t offset = 0, std::uint64_t size = 0);
  void set_index_buffer(BufferHandle buffer, IndexFormat format, std::uint64_t offset = 0, std::uint64_t size = 0);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1, std::uint32_t first_index = 0,
                    std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);

 protected:
  explicit DrawRecorder(CommandList* list) : list_(list) {}
  CommandList* list_;
};
}  // namespace detail

// Records draws once; a pass replays the bundle with Device state reset
// before and after (pipeline, bind groups and buffers do not leak in or out).
class RenderBundleEncoder : public detail::DrawRecorder {
 public:
  RenderBundleEncoder(Device& device, RenderBundleEncoderDesc desc);
  RenderBundleEncoder(RenderBundleEncoder&&) noexcept;
  RenderBundleEncoder& operator=(RenderBundleEncoder&&) = delete;

  const RenderBundleEncoderDesc& desc() const { return desc_; }
  // Checks the recorded calls against the device and makes the bundle. The
  // encoder is spent afterwards.
  base::Result<RenderBundleHandle, Error> finish();

 private:
  Device* device_;
  RenderBundleEncoderDesc desc_;
  CommandList storage_;
};

class CommandEncoder;

// A render pass open on a command encoder; end() closes it. The encoder
// accepts no other call while a pass is open.
class RenderPassEncoder : public detail::DrawRecorder {
 public:
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void set_blend_constant(Color color);
  // Executes the bundles in order. Afterwards no pipeline, bind group or
  // buffer is set in the pass.
  void execute_bundles(std::span<const RenderBundleHandle> bundles);
  void end();

  RenderPassEncoder(RenderPassEncoder&&) noexcept;
  RenderPassEncoder& operator=(RenderPassEncoder&&) = delete;
  ~RenderPassEncoder();

 private:
  friend class CommandEncoder;
  explicit RenderPassEncoder(CommandEncoder* encoder);
  CommandEncoder* encoder_;
};

class CommandEncoder {
 public:
  explicit CommandEncoder(std::string label);

  RenderPassEncoder begin_render_pass(RenderPassDesc desc);
  void copy_buffer_to_buffer(BufferHandle src, std::uint64_t src_offset, BufferHandle dst, std::uint64_t dst_offset,
                             std::uint64_t size);
  void copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst, Extent3d size);
  void copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst, Extent3d size);
  void copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst, Extent3d size);
  CommandBuffer finish();

  const CommandList& list() const { return list_; }
  // Whether a render pass is open (begun and not yet ended).
  bool pass_open() const { return pass_open_; }

 private:
  friend class RenderPassEncoder;
  void check_idle() const;
  CommandList list_;
  bool pass_open_ = false;
  bool finished_ = false;
};

}  // namespace gpu
