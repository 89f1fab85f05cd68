// Checking command lists and translating them into Vulkan commands.
//
// Bundles are command lists recorded on the CPU. The first execution of one
// records its calls into a secondary command buffer, which later frames
// execute as they are; each starts from no bound state and leaves none, as
// WebGPU specifies.

#include "base/check.hpp"
#include "gpu/trace.hpp"
#include "vulkan/vk_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace gpu::vulkan {
namespace {

// Command lists are handled in two stages: const checks that return the first validation error
// found, then a translation that records Vulkan calls and checks little itself. Checking looks at
// the copies of a list first and then walks its passes and draws, carrying the pipeline, bind
// groups and index buffer a draw depends on. Translation walks the list once, keeping the open
// pass, its dynamic state and the pending descriptor sets between commands. A pass that runs
// bundles is recorded through secondary command buffers, and bundle recordings are cached by
// viewport, scissor and blend constant. Translation relies on the checks having passed, since it
// indexes fixed arrays with values from the list.
base::Err<Error> invalid(std::string message) { return base::Err{Error{ErrorKind::Validation, std::move(message)}}; }

// Sizes the per-group arrays of both stages and the width of the dirty mask. It must stay below
// 32, because the mask is a 32-bit integer filled with (1u << MAX_GROUPS) - 1.
constexpr std::uint32_t MAX_GROUPS = 8;

// What a pipeline or bundle has to match exactly: colour formats in slot order, the optional depth
// format and the sample count.
struct AttachmentState {
  std::vector<TextureFormat> colors;
  std::optional<TextureFormat> depth;
  std::uint32_t samples = 1;
};

// Merges several lambdas into one visitor. Overload resolution prefers a lambda that names the
// command type to a generic `const auto&` one, so the generic lambda takes only what is left. A
// new command type therefore passes the checks unexamined until it gets a lambda of its own, while
// in draw_command it fails the catch-all check.
template <class... Ts>
struct overloaded : Ts... { using Ts::operator()...; };
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

}  // namespace

// ---- checks -------------------------------------------------------------------

namespace {

// Rebuilds the attachment formats the pipeline was described with and compares them as a whole.
// Order and count matter: a pipeline with targets {A, B} fits neither a pass with {B, A} nor one
// with {A}. A pipeline without a fragment stage has no colour targets and so fits only a pass
// without colour attachments.
base::Result<void, Error> check_pipeline_fits(const RenderPipelineDesc& d, const AttachmentState& a) {
  std::vector<TextureFormat> colors;
  if (d.fragment)
    for (const auto& t : d.fragment->targets) colors.push_back(t.format);
  std::optional<TextureFormat> depth;
  if (d.depth_stencil) depth = d.depth_stencil->format;
  if (colors != a.colors || depth != a.depth || d.multisample.count != a.samples)
    return invalid(fmt::format("pipeline '{}' does not match the pass attachments", d.label));
  return base::ok;
}

}  // namespace

// Run for each draw rather than when a group is set, because pipeline and groups may be set in
// either order and only the combination at the draw counts.
base::Result<void, Error> VulkanDevice::check_groups(const RenderPipeline* pipeline,
                                                     std::span<const BindGroupLayoutHandle> bound) const {
  if (!pipeline) return invalid("draw without a pipeline");
  const auto& groups = pipeline_layouts_.get(pipeline->layout).groups;
  // Only the groups the pipeline's layout names are compared, by layout handle. With a two-group
  // layout, indices 0 and 1 must match and whatever is bound at index 2 is ignored.
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (i >= bound.size() || bound[i] != groups[i])
      return invalid(fmt::format("draw with pipeline '{}': bind group {} is missing or of another layout",
                                 pipeline->desc.label, i));
  return base::ok;
}

// With a bundle description the attachments come from it and are fixed for the walk. With null
// they are rebuilt at each BeginRenderPass, so one call covers all passes of a list.
base::Result<void, Error> VulkanDevice::validate_draws(const CommandList& list,
                                                       const RenderBundleEncoderDesc* bundle) const {
  // Walks the draw-level commands of a whole bundle, or of every pass of a
  // command list, tracking what a draw needs.
  AttachmentState attachments;
  if (bundle) {
    attachments.colors = bundle->color_formats;
    attachments.depth = bundle->depth_stencil_format;
    attachments.samples = bundle->sample_count;
  }
  const RenderPipeline* pipeline = nullptr;
  // Holds the layout of the group bound at each index, not the group itself, since that is all
  // check_groups compares. A default handle stands for nothing bound.
  std::array<BindGroupLayoutHandle, MAX_GROUPS> bound{};
  bool index_set = false;
  IndexFormat index_format = IndexFormat::Uint32;
  std::uint64_t index_bytes = 0;
  bool in_pass = bundle != nullptr;

  for (const Command& command : list.commands) {
    // The lambdas can only return from themselves, so they report through `r`, which is tested
    // after the visit and ends the walk at the first error.
    base::Result<void, Error> r = base::ok;
    std::visit(overloaded{
                   [&](const cmd::BeginRenderPass& c) {
                     const RenderPassDesc& p = list.passes[c.pass];
                     attachments = {};
                     std::optional<Extent3d> size;
                     // The first view seen sets the reference size and later ones are compared
                     // with it, so colour and depth attachments must all agree whichever of them
                     // comes first.
                     auto same_size = [&](const TextureView& v) {
                       if (!size) size = v.size;
                       return *size == v.size;
                     };
                     if (p.color_attachments.empty() && !p.depth_stencil_attachment) {
                       r = invalid(fmt::format("render pass '{}' has no attachments", p.label));
                       return;
                     }
                     for (const ColorAttachment& ca : p.color_attachments) {
                       const TextureView& v = views_.get(ca.view);
                       const TextureDesc& td = textures_.get(v.texture).desc;
                       // Passes are begun with a layer count of one, so a view of several layers
                       // is refused here, as is a depth format in a colour slot.
                       if (!(td.usage & texture_usage::RENDER_ATTACHMENT) || format_info(v.format).depth ||
                           v.layer_count != 1 || !same_size(v)) {
                         r = invalid(fmt::format("render pass '{}' has an unusable colour attachment", p.label));
                         return;
                       }
                       // The first colour attachment has nothing to agree with: `colors` is still
                       // empty, so its sample count is taken as it is and becomes the reference
                       // for the rest.
                       if (!attachments.colors.empty() && v.sample_count != attachments.samples) {
                         r = invalid(fmt::format("render pass '{}' mixes sample counts", p.label));
                         return;
                       }
                       attachments.samples = v.sample_count;
                       attachments.colors.push_back(v.format);
                       if (ca.resolve_target) {
                         const TextureView& rv = views_.get(ca.resolve_target);
                         // A resolve goes from a multisampled view to a single-sampled one of the
                         // same format and size. A 4-sample attachment may resolve into a 1-sample
                         // view, but a 1-sample attachment may not have a resolve target at all.
                         if (v.sample_count == 1 || rv.sample_count != 1 || rv.format != v.format ||
                             !(rv.size == v.size) || rv.layer_count != 1) {
                           r = invalid(fmt::format("render pass '{}' has an unusable resolve target", p.label));
                           return;
                         }
                       }
                     }
                     if (p.depth_stencil_attachment) {
                       const TextureView& v = views_.get(p.depth_stencil_attachment->view);
                       // The sample count is compared only when there are colour attachments. In a
                       // depth-only pass, `samples` is still the default 1 and would wrongly
                       // refuse a multisampled depth view.
                       if (!format_info(v.format).depth || v.layer_count != 1 || !same_size(v) ||
                           (!p.color_attachments.empty() && v.sample_count != attachments.samples)) {
                         r = invalid(fmt::format("render pass '{}' has an unusable depth attachment", p.label));
                         return;
                       }
                       attachments.samples = v.sample_count;
                       attachments.depth = v.format;
                     }
                     if (const std::optional<PixelRect>& area = p.render_area) {
                       // The sums are widened to 64 bits so that they cannot wrap: x = 4294967295
                       // with width = 2 would come to 1 in 32 bits and seem to fit. An empty area
                       // is refused as well.
                       if (area->width == 0 || area->height == 0 || !size ||
                           std::uint64_t{area->x} + area->width > size->width ||
                           std::uint64_t{area->y} + area->height > size->height) {
                         r = invalid(fmt::format("render pass '{}' has a render area outside its attachments", p.label));
                         return;
                       }
                     }
                     // A pass inherits nothing from the one before it, so pipeline, groups and
                     // index buffer must be set again before its first draw.
                     in_pass = true;
                     pipeline = nullptr;
                     bound = {};
                     index_set = false;
                   },
                   [&](const cmd::EndRenderPass&) { in_pass = false; },
                   [&](const cmd::SetPipeline& c) {
                     pipeline = &pipelines_.get(c.pipeline);
                     // Compared when the pipeline is set, so a mismatch is reported even if no
                     // draw follows. The attachments cannot change before the pass ends.
                     r = check_pipeline_fits(pipeline->desc, attachments);
                   },
                   [&](const cmd::SetBindGroup& c) {
                     const BindGroup& g = bind_groups_.get(c.group);
                     // Both bounds are needed: the first is the device's limit, the second is the
                     // size of `bound` here and of the arrays the translation indexes with the
                     // same number.
                     if (c.index >= limits_.max_bind_groups || c.index >= MAX_GROUPS) {
                       r = invalid("bind group index out of range");
                       return;
                     }
                     // The counts must be equal before the loop below, which uses the position of
                     // an offset to index the group's dynamic ranges and buffer sizes.
                     if (c.offsets_count != g.dynamic_count) {
                       r = invalid(fmt::format("bind group needs {} dynamic offsets, got {}", g.dynamic_count, c.offsets_count));
                       return;
                     }
                     bound[c.index] = g.layout;
                     auto offsets = list.offsets_of(c);
                     for (std::size_t i = 0; i < offsets.size(); ++i) {
                       // The bound range moves with the offset and must still end inside the
                       // buffer. With a range of 256 in a buffer of 1024, offset 768 ends exactly
                       // at 1024 and passes, while 1024 would end at 1280 and fails.
                       if (offsets[i] % limits_.min_uniform_buffer_offset_alignment ||
                           g.dynamic_ranges[i] + offsets[i] > g.dynamic_buffer_sizes[i]) {
                         r = invalid(fmt::format("dynamic offset {} is misaligned or out of range", offsets[i]));
                         return;
                       }
                     }
                   },
                   [&](const cmd::SetVertexBuffer& c) {
                     const Buffer& b = buffers_.get(c.buffer);
                     // The offset is tested first so that the subtraction cannot go below zero,
                     // and subtracting avoids an offset + size that could wrap. The same pattern
                     // is used for index buffers and buffer copies.
                     if (c.slot >= limits_.max_vertex_buffers || !(b.desc.usage & buffer_usage::VERTEX) ||
                         c.offset > b.desc.size || c.size > b.desc.size - c.offset)
                       r = invalid("unusable vertex buffer binding");
                   },
                   [&](const cmd::SetIndexBuffer& c) {
                     const Buffer& b = buffers_.get(c.buffer);
                     if (!(b.desc.usage & buffer_usage::INDEX) || c.offset > b.desc.size || c.size > b.desc.size - c.offset) {
                       r = invalid("unusable index buffer binding");
                       return;
                     }
                     index_set = true;
                     index_format = c.format;
                     // A size of zero means the rest of the buffer from the offset. Translation
                     // hands Vulkan only the offset, so the bound on the size is applied here, at
                     // each indexed draw.
                     index_bytes = c.size ? c.size : b.desc.size - c.offset;
                   },
                   [&](const cmd::Draw&) { r = check_groups(pipeline, bound); },
                   [&](const cmd::DrawIndexed& c) {
                     r = check_groups(pipeline, bound);
                     if (!r) return;
                     if (!index_set) { r = invalid("indexed draw without an index buffer"); return; }
                     std::uint64_t width = index_format == IndexFormat::Uint16 ? 2 : 4;
                     // The indices are counted in 64 bits and then scaled to bytes. First index 6
                     // with 36 indices of 16 bits needs (6 + 36) * 2 = 84 bytes, counted from the
                     // binding's offset. Only the index buffer is bounded: the vertices the
                     // indices select are not looked at.
                     if ((static_cast<std::uint64_t>(c.first_index) + c.index_count) * width > index_bytes)
                       r = invalid("indexed draw reads past the index buffer");
                   },
                   [&](const cmd::ExecuteBundles& c) {
                     // Only the bundle's formats and sample count are compared with the pass. The
                     // commands inside it are not walked here.
                     for (std::uint32_t i = 0; i < c.count; ++i) {
                       const RenderBundle& b = bundles_.get(list.bundles[c.begin + i]);
                       std::optional<TextureFormat> depth = b.desc.depth_stencil_format;
                       if (b.desc.color_formats != attachments.colors || depth != attachments.depth ||
                           b.desc.sample_count != attachments.samples) {
                         r = invalid(fmt::format("bundle '{}' does not match the pass attachments", b.desc.label));
                         return;
                       }
                     }
                     // Bundles leave no state behind, so a draw after them must set its pipeline,
                     // groups and index buffer again. The translation resets its own state at the
                     // same point.
                     pipeline = nullptr;
                     bound = {};
                     index_set = false;
                   },
                   [&](const auto&) {},
               },
               command);
    if (!r) return r;
    (void)in_pass;
  }
  return base::ok;
}

// Copies are checked over the whole list before any draw, so a bad copy late in the list is
// reported ahead of a bad draw near its start.
base::Result<void, Error> VulkanDevice::validate_list(const CommandList& list) const {
  for (const Command& command : list.commands) {
    base::Result<void, Error> r = base::ok;
    auto check_texture = [&](const TexelCopyTextureInfo& t, Extent3d size, std::uint32_t usage) -> base::Result<void, Error> {
      const TextureDesc& td = textures_.get(t.texture).desc;
      if (!(td.usage & usage)) return invalid(fmt::format("texture '{}' lacks the copy usage", td.label));
      if (t.mip_level >= td.mip_level_count) return invalid("copy mip level out of range");
      // A mip level halves each side, rounding down, but never below one texel. At level 3, a 100
      // by 4 texture measures 12 by 1, since 4 >> 3 is 0.
      std::uint32_t w = std::max(1u, td.size.width >> t.mip_level), h = std::max(1u, td.size.height >> t.mip_level);
      if (t.origin.x + size.width > w || t.origin.y + size.height > h ||
          t.origin.z + size.depth_or_array_layers > td.size.depth_or_array_layers)
        return invalid(fmt::format("copy reaches outside texture '{}'", td.label));
      if (td.sample_count != 1) return invalid("multisampled textures cannot be copied");
      FormatInfo info = format_info(td.format);
      // Partial blocks cannot be copied. This also makes the divisions by block size in
      // check_buffer exact, which is one reason the texture is checked before the buffer.
      if (size.width % info.block_width || size.height % info.block_height) return invalid("copy not aligned to blocks");
      // For depth formats the copy must start at the corner and span the mip level's full width
      // and height. Array layers may still be chosen freely.
      if (info.depth && (t.origin.x || t.origin.y || size.width != w || size.height != h))
        return invalid("depth copies cover whole subresources");
      return base::ok;
    };
    auto check_buffer = [&](const TexelCopyBufferInfo& b, const TexelCopyTextureInfo& t, Extent3d size,
                            std::uint32_t usage) -> base::Result<void, Error> {
      const Buffer& buf = buffers_.get(b.buffer);
      if (!(buf.desc.usage & usage)) return invalid(fmt::format("buffer '{}' lacks the copy usage", buf.desc.label));
      if (b.layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT)
        return invalid("copy bytes per row must be a multiple of 256");
      FormatInfo info = format_info(textures_.get(t.texture).desc.format);
      // From here on sizes are counted in blocks, which for uncompressed formats are single
      // texels. They are 64-bit so that the products below have room.
      std::uint64_t blocks_w = size.width / info.block_width, blocks_h = size.height / info.block_height;
      std::uint64_t row = blocks_w * info.block_bytes;
      if (b.layout.offset % info.block_bytes) return invalid("copy buffer offset not aligned to the texel size");
      // The pitch matters only when there is a second row to step to. A copy of a single row in a
      // single layer may leave it at zero.
      if (blocks_h * size.depth_or_array_layers > 1 && b.layout.bytes_per_row < row)
        return invalid("copy bytes per row smaller than a row");
      // `rows_per_image` is counted in texels here, as in image_region, and is turned into block
      // rows. Zero means the layers follow each other with no gap.
      std::uint64_t rows = b.layout.rows_per_image ? b.layout.rows_per_image / info.block_height : blocks_h;
      if (rows < blocks_h) return invalid("copy rows per image smaller than the copy");
      // An empty copy reads no bytes. Returning now also keeps the `- 1` terms below from wrapping
      // around at zero.
      if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return base::ok;
      std::uint64_t pitch = b.layout.bytes_per_row;
      // The last row needs only its own bytes, not a full pitch. For 100 by 50 texels of 4 bytes
      // in 2 layers, with a pitch of 512 and offset 0: 512 * 50 for the first layer, 512 * 49 for
      // the rows before the last, and 400 for the last, 51088 bytes in all.
      std::uint64_t need = b.layout.offset + pitch * rows * (size.depth_or_array_layers - 1) + pitch * (blocks_h - 1) + row;
      if (need > buf.desc.size) return invalid(fmt::format("copy reaches outside buffer '{}'", buf.desc.label));
      return base::ok;
    };
    std::visit(overloaded{
                   [&](const cmd::CopyBufferToBuffer& c) {
                     const Buffer& s = buffers_.get(c.src);
                     const Buffer& d = buffers_.get(c.dst);
                     // A copy from a buffer to itself is refused outright, even where the two
                     // ranges do not overlap.
                     if (c.src == c.dst) r = invalid("buffer copy within one buffer");
                     else if (c.size % 4 || c.src_offset % 4 || c.dst_offset % 4) r = invalid("buffer copy not 4-byte aligned");
                     else if (!(s.desc.usage & buffer_usage::COPY_SRC) || !(d.desc.usage & buffer_usage::COPY_DST))
                       r = invalid("buffer copy needs copy-src and copy-dst usages");
                     else if (c.src_offset > s.desc.size || c.size > s.desc.size - c.src_offset ||
                              c.dst_offset > d.desc.size || c.size > d.desc.size - c.dst_offset)
                       r = invalid("buffer copy out of range");
                   },
                   [&](const cmd::CopyBufferToTexture& c) {
                     r = check_texture(c.dst, c.size, texture_usage::COPY_DST);
                     if (r) r = check_buffer(c.src, c.dst, c.size, buffer_usage::COPY_SRC);
                   },
                   [&](const cmd::CopyTextureToBuffer& c) {
                     r = check_texture(c.src, c.size, texture_usage::COPY_SRC);
                     if (r) r = check_buffer(c.dst, c.src, c.size, buffer_usage::COPY_DST);
                   },
                   [&](const cmd::CopyTextureToTexture& c) {
                     r = check_texture(c.src, c.size, texture_usage::COPY_SRC);
                     if (r) r = check_texture(c.dst, c.size, texture_usage::COPY_DST);
                     if (r) {
                       TextureFormat a = textures_.get(c.src.texture).desc.format;
                       TextureFormat b = textures_.get(c.dst.texture).desc.format;
                       // Formats that differ only in being sRGB or linear may be copied into each
                       // other, as the texel bytes are the same.
                       if (a != b && srgb_partner(a) != b) r = invalid("texture copy between different formats");
                     }
                   },
                   [&](const auto&) {},
               },
               command);
    if (!r) return r;
  }
  // Copies are accepted by now. The null bundle makes the walk take its attachments from the
  // passes.
  return validate_draws(list, nullptr);
}

// ---- translation --------------------------------------------------------------

void VulkanDevice::trace(const Command& c, const CommandList& list) {
  // Describing a command is skipped altogether when no trace is being collected.
  if (trace_) trace_->push_back(describe(c, list));
}

namespace {

// What has been bound in the command buffer being recorded, and what still has to be. Sets are
// kept here and bound just before a draw, because binding needs a pipeline layout and a group may
// be set before the pipeline.
struct DrawState {
  const RenderPipeline* pipeline = nullptr;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::size_t layout_groups = 0;
  std::array<VkDescriptorSet, MAX_GROUPS> sets{};
  std::array<std::array<std::uint32_t, MAX_DYNAMIC_OFFSETS>, MAX_GROUPS> offsets{};
  std::array<std::uint32_t, MAX_GROUPS> offset_counts{};
  // One bit per group index whose set must be bound again before the next draw.
  std::uint32_t dirty = 0;

  void reset() { *this = DrawState{}; }
};

// Serves both copy directions, since Vulkan describes them with the same structure.
VkBufferImageCopy image_region(const TexelCopyBufferInfo& b, const TexelCopyTextureInfo& t, Extent3d size,
                               TextureFormat format) {
  FormatInfo info = format_info(format);
  VkBufferImageCopy region{};
  region.bufferOffset = b.layout.offset;
  // Vulkan wants the row length in texels, so bytes become blocks and blocks become texels. A
  // pitch of 256 gives 64 for 4-byte texels, and also 64 for 4 by 4 blocks of 16 bytes (16 blocks
  // of 4 texels). Zero stays zero, which Vulkan reads as tightly packed.
  region.bufferRowLength = b.layout.bytes_per_row / info.block_bytes * info.block_width;
  region.bufferImageHeight = b.layout.rows_per_image ? b.layout.rows_per_image : size.height;
  // The z origin selects the first array layer and the depth is the layer count, which is why the
  // image offset has z 0 and the extent has depth 1.
  region.imageSubresource = {aspect_of(format, t.aspect), t.mip_level, t.origin.z, size.depth_or_array_layers};
  region.imageOffset = {static_cast<std::int32_t>(t.origin.x), static_cast<std::int32_t>(t.origin.y), 0};
  region.imageExtent = {size.width, size.height, 1};
  return region;
}

}  // namespace

namespace {

// Compares the values baked into a recording at its start. The attachment formats need no
// comparison, as a bundle runs only in passes that match its description.
bool same_recording(const BundleRecording& r, const VkViewport& v, const VkRect2D& s, const std::array<float, 4>& b) {
  return r.viewport.x == v.x && r.viewport.y == v.y && r.viewport.width == v.width &&
         r.viewport.height == v.height && r.viewport.minDepth == v.minDepth && r.viewport.maxDepth == v.maxDepth &&
         r.scissor.offset.x == s.offset.x && r.scissor.offset.y == s.offset.y &&
         r.scissor.extent.width == s.extent.width && r.scissor.extent.height == s.extent.height && r.blend == b;
}

// The pass a secondary command buffer continues: its attachment formats and
// sample count, as Vulkan's dynamic rendering inheritance describes them.
struct PassInheritance {
  std::vector<VkFormat> colors;
  VkFormat depth = VK_FORMAT_UNDEFINED;
  // Stays undefined unless the depth attachment's format has a stencil part, in which case it
  // equals the depth format.
  VkFormat stencil = VK_FORMAT_UNDEFINED;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
};

}  // namespace

// Translates one command list into a primary command buffer: the passes, the
// dynamic state, the bundles' recordings and the copies. Lives for one
// `VulkanDevice::execute`.
class Executor {
 public:
  // The device and the list are held by reference and must outlive the executor.
  Executor(VulkanDevice& device, VkCommandBuffer cb, const CommandList& list) : d_(device), cb_(cb), list_(list) {}

  void run() {
    for (std::size_t at = 0; at < list_.commands.size(); ++at) {
      const Command& command = list_.commands[at];
      d_.trace(command, list_);
      // The case numbers are positions in the `Command` variant, so reordering or inserting
      // alternatives means renumbering them. A wrong number paired with std::get throws, but begin
      // and end of a pass would be mistaken silently.
      switch (command.index()) {
        case 0: begin_pass(at); break;
        case 1: end_pass(); break;
        case 8: set_viewport(std::get<cmd::SetViewport>(command)); break;
        case 9: set_scissor(std::get<cmd::SetScissor>(command)); break;
        case 10: set_blend_constant(std::get<cmd::SetBlendConstant>(command)); break;
        case 11: execute_bundles(std::get<cmd::ExecuteBundles>(command)); break;
        case 12: copy(std::get<cmd::CopyBufferToBuffer>(command)); break;
        case 13: copy(std::get<cmd::CopyBufferToTexture>(command)); break;
        case 14: copy(std::get<cmd::CopyTextureToBuffer>(command)); break;
        case 15: copy(std::get<cmd::CopyTextureToTexture>(command)); break;
        // Pipeline, binding and draw commands end up here. Asking for the target may itself open a
        // secondary command buffer in a pass that runs bundles.
        default: draw_command(pass_target(), command, list_); break;
      }
    }
    // Copies after the last pass are followed by the submission's host
    // barrier; a following command list starts with its own barrier.
    full_barrier(cb_);
  }

 private:
  void flush_groups(VkCommandBuffer to) {
    for (std::uint32_t i = 0; i < state_.layout_groups && state_.dirty; ++i) {
      // An index with no set yet keeps its bit, so it is bound once a set arrives. Bits at or
      // above the layout's group count also stay, for a later pipeline with more groups.
      if (!(state_.dirty & (1u << i)) || state_.sets[i] == VK_NULL_HANDLE) continue;
      vkCmdBindDescriptorSets(to, VK_PIPELINE_BIND_POINT_GRAPHICS, state_.layout, i, 1, &state_.sets[i],
                              state_.offset_counts[i], state_.offsets[i].data());
      state_.dirty &= ~(1u << i);
    }
  }

  // Draw-level commands, shared by passes and bundles.
  void draw_command(VkCommandBuffer to, const Command& command, const CommandList& from) {
    std::visit(overloaded{
                   [&](const cmd::SetPipeline& c) {
                     const RenderPipeline& p = d_.pipelines_.get(c.pipeline);
                     // Several pipeline objects may share one Vulkan pipeline, so the Vulkan
                     // handles are compared and a repeated bind is dropped.
                     if (state_.pipeline == nullptr || state_.pipeline->pipeline != p.pipeline)
                       vkCmdBindPipeline(to, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
                     // The depth bias is dynamic state and may differ between objects sharing a
                     // Vulkan pipeline, so it is set even when the bind above was skipped.
                     if (p.has_depth) vkCmdSetDepthBias(to, static_cast<float>(p.bias.constant), p.bias.clamp, p.bias.slope_scale);
                     // Sets bound under another layout may no longer be valid, so all of them are
                     // marked for binding again: 8 groups give the mask 255. Layouts are compared
                     // by handle only.
                     if (state_.layout != p.vk_layout) state_.dirty = (1u << MAX_GROUPS) - 1;
                     state_.pipeline = &p;
                     state_.layout = p.vk_layout;
                     state_.layout_groups = d_.pipeline_layouts_.get(p.layout).groups.size();
                   },
                   [&](const cmd::SetBindGroup& c) {
                     const BindGroup& g = d_.bind_groups_.get(c.group);
                     state_.sets[c.index] = g.set;
                     auto offs = from.offsets_of(c);
                     // The offsets are copied into a fixed array without a bounds check. The count
                     // was compared with the group's dynamic count during checking.
                     std::copy(offs.begin(), offs.end(), state_.offsets[c.index].begin());
                     state_.offset_counts[c.index] = static_cast<std::uint32_t>(offs.size());
                     state_.dirty |= 1u << c.index;
                   },
                   [&](const cmd::SetVertexBuffer& c) {
                     VkBuffer b = d_.buffers_.get(c.buffer).buffer;
                     VkDeviceSize offset = c.offset;
                     vkCmdBindVertexBuffers(to, c.slot, 1, &b, &offset);
                   },
                   [&](const cmd::SetIndexBuffer& c) {
                     vkCmdBindIndexBuffer(to, d_.buffers_.get(c.buffer).buffer, c.offset,
                                          c.format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
                   },
                   [&](const cmd::Draw& c) {
                     flush_groups(to);
                     vkCmdDraw(to, c.vertex_count, c.instance_count, c.first_vertex, c.first_instance);
                   },
                   [&](const cmd::DrawIndexed& c) {
                     flush_groups(to);
                     vkCmdDrawIndexed(to, c.index_count, c.instance_count, c.first_index, c.base_vertex, c.first_instance);
                   },
                   [&](const auto&) { QUON_CHECK(false, "command not allowed in a render pass"); },
               },
               command);
  }

  // The open pass. A pass that executes bundles keeps all its contents in
  // secondary command buffers: the bundles' recordings, and a frame
  // secondary for any draw recorded inline. Secondaries start without
  // dynamic state, so the pass's viewport, scissor and blend constant are
  // kept here and set at the start of each.
  void begin_secondary(VkCommandBuffer to) {
    VkCommandBufferInheritanceRenderingInfo rendering{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
    rendering.colorAttachmentCount = static_cast<std::uint32_t>(inheritance_.colors.size());
    rendering.pColorAttachmentFormats = inheritance_.colors.data();
    rendering.depthAttachmentFormat = inheritance_.depth;
    rendering.stencilAttachmentFormat = inheritance_.stencil;
    rendering.rasterizationSamples = inheritance_.samples;
    VkCommandBufferInheritanceInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
    info.pNext = &rendering;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // Simultaneous use lets a cached bundle recording be executed again while an earlier frame
    // that contains it is still pending, or twice in one primary.
    bi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT | VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
    bi.pInheritanceInfo = &info;
    QUON_CHECK(vkBeginCommandBuffer(to, &bi) == VK_SUCCESS, "vulkan secondary command buffer could not begin");
    vkCmdSetViewport(to, 0, 1, &viewport_);
    vkCmdSetScissor(to, 0, 1, &scissor_);
    vkCmdSetBlendConstants(to, blend_.data());
    // A new command buffer has nothing bound, so the tracked state must say so too. There is one
    // tracked state for all targets, so only one secondary may be recorded at a time.
    state_.reset();
  }

  void end_secondary(VkCommandBuffer to) {
    QUON_CHECK(vkEndCommandBuffer(to) == VK_SUCCESS, "vulkan secondary command buffer could not end");
    state_.reset();
  }

  // Where a draw-level command recorded in the pass itself goes.
  VkCommandBuffer pass_target() {
    if (!secondary_pass_) return cb_;
    if (inline_cb_ == VK_NULL_HANDLE) {
      auto made = d_.frame_secondary();
      QUON_CHECK(made.ok(), "vulkan secondary command buffer: {}", made.ok() ? "" : made.error().message);
      inline_cb_ = *made;
      begin_secondary(inline_cb_);
    }
    return inline_cb_;
  }

  // Ends the inline secondary and executes it at once, which keeps its draws ahead of whatever is
  // executed next. Does nothing when none is open.
  void close_inline() {
    if (inline_cb_ == VK_NULL_HANDLE) return;
    end_secondary(inline_cb_);
    vkCmdExecuteCommands(cb_, 1, &inline_cb_);
    inline_cb_ = VK_NULL_HANDLE;
  }

  // The bundle's recording for the pass's current dynamic state, made on
  // first use.
  VkCommandBuffer recording_of(RenderBundle& bundle) {
    // The results are dropped, but these lookups run before the cache is searched, so they also
    // take place when a recording is reused and its commands are not walked again.
    for (const RenderPipelineHandle h : bundle.pipelines) (void)d_.pipelines_.get(h);
    for (const BindGroupHandle h : bundle.bind_groups) (void)d_.bind_groups_.get(h);
    for (const BufferHandle h : bundle.buffers) (void)d_.buffers_.get(h);
    for (const BundleRecording& r : bundle.recordings)
      if (same_recording(r, viewport_, scissor_, blend_)) return r.buffer;
    // When the cache is full the entry made first goes, however recently it was used, because
    // reuse does not reorder the list. A bundle drawn with many different viewports is recorded
    // again and again.
    if (bundle.recordings.size() >= VulkanDevice::MAX_BUNDLE_RECORDINGS) {
      // This submission may have executed the oldest already.
      d_.graveyard_.emplace_back(d_.last_submitted_ + 1, [&d = d_, old = bundle.recordings.front().buffer] {
        vkFreeCommandBuffers(d.device_, d.bundle_pool_, 1, &old);
      });
      bundle.recordings.erase(bundle.recordings.begin());
    }
    auto made = d_.bundle_secondary();
    QUON_CHECK(made.ok(), "vulkan secondary command buffer: {}", made.ok() ? "" : made.error().message);
    // This resets the tracked state, so no inline secondary may be open here. execute_bundles
    // closes it before asking for recordings.
    begin_secondary(*made);
    for (const Command& inner : bundle.list.commands) draw_command(*made, inner, bundle.list);
    end_secondary(*made);
    bundle.recordings.push_back({viewport_, scissor_, blend_, *made});
    return *made;
  }

  // The pass's attachments, rendered to secondaries when any bundle runs in
  // it (the commands up to its end are looked through for one).
  void begin_pass(std::size_t at) {
    const RenderPassDesc& p = list_.passes[std::get<cmd::BeginRenderPass>(list_.commands[at]).pass];
    full_barrier(cb_);
    secondary_pass_ = false;
    // The choice has to be made up front, because whether a pass takes its contents from
    // secondaries is a flag of vkCmdBeginRendering. The scan stops at the pass's end, alternative
    // 1 of the variant.
    for (std::size_t k = at + 1; k < list_.commands.size() && list_.commands[k].index() != 1; ++k)
      if (std::holds_alternative<cmd::ExecuteBundles>(list_.commands[k])) secondary_pass_ = true;
    inheritance_ = {};
    std::vector<VkRenderingAttachmentInfo> colors;
    Extent3d size{};
    for (const ColorAttachment& ca : p.color_attachments) {
      const TextureView& v = d_.views_.get(ca.view);
      size = v.size;
      inheritance_.colors.push_back(to_vk(v.format));
      // Vulkan's sample count flags have the value of the count itself, 4 for four samples, so a
      // plain cast is enough.
      inheritance_.samples = static_cast<VkSampleCountFlagBits>(v.sample_count);
      VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      a.imageView = v.view;
      // Attachments and copies all name the general layout, so a texture can be rendered to and
      // then copied without a layout change between them.
      a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      if (ca.resolve_target) {
        a.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
        a.resolveImageView = d_.views_.get(ca.resolve_target).view;
        a.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      }
      a.loadOp = ca.load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = ca.store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
      a.clearValue.color.float32[0] = static_cast<float>(ca.clear_value.r);
      a.clearValue.color.float32[1] = static_cast<float>(ca.clear_value.g);
      a.clearValue.color.float32[2] = static_cast<float>(ca.clear_value.b);
      a.clearValue.color.float32[3] = static_cast<float>(ca.clear_value.a);
      colors.push_back(a);
    }
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    if (p.depth_stencil_attachment) {
      const DepthAttachment& da = *p.depth_stencil_attachment;
      const TextureView& v = d_.views_.get(da.view);
      size = v.size;
      depth.imageView = v.view;
      depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      depth.loadOp = da.depth_load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
      depth.storeOp = da.depth_store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
      depth.clearValue.depthStencil.depth = da.depth_clear_value;
      ri.pDepthAttachment = &depth;
      inheritance_.depth = to_vk(v.format);
      inheritance_.samples = static_cast<VkSampleCountFlagBits>(v.sample_count);
      if (format_info(v.format).stencil) {
        // Depth and stencil share one attachment structure, so the stencil part takes the depth
        // load and store operations too, and is cleared to zero when depth is cleared.
        ri.pStencilAttachment = &depth;
        inheritance_.stencil = inheritance_.depth;
      }
    }
    // The whole attachment, unless the pass names an area of its own. Checking has made sure that
    // all attachments have the same size, so the last one read will do.
    ri.renderArea = {{0, 0}, {size.width, size.height}};
    if (p.render_area) {
      ri.renderArea = {{static_cast<std::int32_t>(p.render_area->x), static_cast<std::int32_t>(p.render_area->y)},
                       {p.render_area->width, p.render_area->height}};
    }
    ri.layerCount = 1;
    ri.colorAttachmentCount = static_cast<std::uint32_t>(colors.size());
    ri.pColorAttachments = colors.data();
    if (secondary_pass_) ri.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
    vkCmdBeginRendering(cb_, &ri);
    // y-up clip space: flip the viewport.
    viewport_ = {0, static_cast<float>(size.height), static_cast<float>(size.width),
                 -static_cast<float>(size.height), 0.0f, 1.0f};
    // The scissor starts as the render area, so draws stay inside it until the pass sets a scissor
    // of its own.
    scissor_ = ri.renderArea;
    blend_ = {0, 0, 0, 0};
    // With secondary contents the primary may not record these calls. begin_secondary sets the
    // same values at the start of each secondary instead.
    if (!secondary_pass_) {
      vkCmdSetViewport(cb_, 0, 1, &viewport_);
      vkCmdSetScissor(cb_, 0, 1, &scissor_);
      vkCmdSetBlendConstants(cb_, blend_.data());
    }
    state_.reset();
  }

  void end_pass() {
    // Must come before the rendering ends, since the inline secondary continues the pass and can
    // be executed only inside it.
    close_inline();
    vkCmdEndRendering(cb_);
    secondary_pass_ = false;
    state_.reset();
  }

  // Dynamic state is kept for the secondaries yet to begin, and set now
  // where commands are being recorded.
  bool recording_inline() const { return !secondary_pass_ || inline_cb_ != VK_NULL_HANDLE; }

  void set_viewport(const cmd::SetViewport& c) {
    // The same flip as at the start of a pass: y = 100 with height = 200 becomes y = 300 with
    // height = -200, covering the same rows.
    viewport_ = {c.x, c.y + c.height, c.width, -c.height, c.min_depth, c.max_depth};
    if (recording_inline()) vkCmdSetViewport(pass_target(), 0, 1, &viewport_);
  }

  void set_scissor(const cmd::SetScissor& c) {
    scissor_ = {{static_cast<std::int32_t>(c.x), static_cast<std::int32_t>(c.y)}, {c.width, c.height}};
    if (recording_inline()) vkCmdSetScissor(pass_target(), 0, 1, &scissor_);
  }

  void set_blend_constant(const cmd::SetBlendConstant& c) {
    blend_ = {static_cast<float>(c.color.r), static_cast<float>(c.color.g), static_cast<float>(c.color.b),
              static_cast<float>(c.color.a)};
    if (recording_inline()) vkCmdSetBlendConstants(pass_target(), blend_.data());
  }

  void execute_bundles(const cmd::ExecuteBundles& c) {
    // Draws recorded inline before the bundles must run before them. Closing also frees the
    // tracked state for the recordings made below.
    close_inline();
    executed_.clear();
    for (std::uint32_t i = 0; i < c.count; ++i) {
      RenderBundle& bundle = d_.bundles_.get(list_.bundles[c.begin + i]);
      // The inner commands are traced on each execution, including those that reuse a recording
      // and so record nothing.
      if (d_.trace_)
        for (const Command& inner : bundle.list.commands) d_.trace(inner, bundle.list);
      executed_.push_back(recording_of(bundle));
    }
    // Vulkan does not allow a count of zero here, and an ExecuteBundles command may name no
    // bundles.
    if (!executed_.empty()) vkCmdExecuteCommands(cb_, static_cast<std::uint32_t>(executed_.size()), executed_.data());
    state_.reset();
  }

  void copy(const cmd::CopyBufferToBuffer& c) {
    full_barrier(cb_);
    VkBufferCopy region{c.src_offset, c.dst_offset, c.size};
    // Vulkan requires a copy region larger than zero, while checking lets an empty copy through.
    if (c.size) vkCmdCopyBuffer(cb_, d_.buffers_.get(c.src).buffer, d_.buffers_.get(c.dst).buffer, 1, &region);
  }

  void copy(const cmd::CopyBufferToTexture& c) {
    full_barrier(cb_);
    const Texture& t = d_.textures_.get(c.dst.texture);
    VkBufferImageCopy region = image_region(c.src, c.dst, c.size, t.desc.format);
    vkCmdCopyBufferToImage(cb_, d_.buffers_.get(c.src.buffer).buffer, t.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  }

  void copy(const cmd::CopyTextureToBuffer& c) {
    full_barrier(cb_);
    const Texture& t = d_.textures_.get(c.src.texture);
    VkBufferImageCopy region = image_region(c.dst, c.src, c.size, t.desc.format);
    vkCmdCopyImageToBuffer(cb_, t.image, VK_IMAGE_LAYOUT_GENERAL, d_.buffers_.get(c.dst.buffer).buffer, 1, &region);
  }

  void copy(const cmd::CopyTextureToTexture& c) {
    full_barrier(cb_);
    const Texture& s = d_.textures_.get(c.src.texture);
    const Texture& d = d_.textures_.get(c.dst.texture);
    VkImageCopy region{};
    region.srcSubresource = {aspect_of(s.desc.format, c.src.aspect), c.src.mip_level, c.src.origin.z, c.size.depth_or_array_layers};
    region.srcOffset = {static_cast<std::int32_t>(c.src.origin.x), static_cast<std::int32_t>(c.src.origin.y), 0};
    region.dstSubresource = {aspect_of(d.desc.format, c.dst.aspect), c.dst.mip_level, c.dst.origin.z, c.size.depth_or_array_layers};
    region.dstOffset = {static_cast<std::int32_t>(c.dst.origin.x), static_cast<std::int32_t>(c.dst.origin.y), 0};
    region.extent = {c.size.width, c.size.height, 1};
    // Region offsets were narrowed to signed values above, as Vulkan takes them. Array layers come
    // from the z origins, and both sides use the layer count of the one copy size.
    vkCmdCopyImage(cb_, s.image, VK_IMAGE_LAYOUT_GENERAL, d.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  }

  VulkanDevice& d_;
  VkCommandBuffer cb_;
  const CommandList& list_;
  // Describes whichever command buffer is being recorded at the moment, and is reset whenever that
  // changes.
  DrawState state_;
  VkViewport viewport_{};
  VkRect2D scissor_{};
  std::array<float, 4> blend_{};
  bool secondary_pass_ = false;
  // Filled when a pass begins and read by each secondary begun in it.
  PassInheritance inheritance_;
  // The open inline secondary, or null. It is closed before bundles run and before the pass ends,
  // so it never spans either.
  VkCommandBuffer inline_cb_ = VK_NULL_HANDLE;
  // Collects the recordings of one ExecuteBundles command. A member so that its storage is reused
  // from one command to the next.
  std::vector<VkCommandBuffer> executed_;
};

// Nothing is checked again here: the list is expected to have passed validate_list, and the
// command buffer to be already recording.
void VulkanDevice::execute(VkCommandBuffer cb, const CommandList& list) { Executor(*this, cb, list).run(); }

}  // namespace gpu::vulkan
