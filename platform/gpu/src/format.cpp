// Format tables and command descriptions.

#include "gpu/trace.hpp"
#include "gpu/types.hpp"

#include <fmt/format.h>

namespace gpu {

namespace {

// Picks out the unsigned normalized formats, whose channels read back between 0 and 1, including
// the sRGB and block-compressed ones. Signed normalized, float, integer and depth formats are not
// listed and give false.
bool unit_range(TextureFormat f) {
  using F = TextureFormat;
  switch (f) {
    case F::R8Unorm:
    case F::Rg8Unorm:
    case F::Rgba8Unorm:
    case F::Rgba8UnormSrgb:
    case F::Bgra8Unorm:
    case F::Bgra8UnormSrgb:
    case F::Rgb10a2Unorm:
    case F::R16Unorm:
    case F::Rg16Unorm:
    case F::Rgba16Unorm:
    case F::Bc1RgbaUnorm:
    case F::Bc1RgbaUnormSrgb:
    case F::Bc3RgbaUnorm:
    case F::Bc3RgbaUnormSrgb:
    case F::Bc4RUnorm:
    case F::Bc5RgUnorm:
    case F::Bc7RgbaUnorm:
    case F::Bc7RgbaUnormSrgb:
    case F::Etc2Rgb8Unorm:
    case F::Etc2Rgba8Unorm:
    case F::Astc4x4Unorm:
    case F::Astc4x4UnormSrgb: return true;
    // A newly added format lands here without any compiler warning, so a new unorm format must be
    // added to the list above by hand.
    default: return false;
  }
}

// Rows are positional: bytes per block, block width, block height, depth, stencil, sRGB,
// block-compressed, and one last flag. Values left out of a row take the defaults FormatInfo
// declares, so changing those defaults or the field order changes this table. There is no default
// label, which lets a compiler with switch warnings point out a format that has no row.
FormatInfo layout_info(TextureFormat f) {
  using F = TextureFormat;
  switch (f) {
    case F::Undefined: return {};
    case F::R8Unorm: return {1};
    case F::Rg8Unorm: return {2};
    case F::Rgba8Unorm: return {4};
    // Same 4-byte layout as the plain variant. The block size and the depth and stencil flags are
    // spelled out just to reach the sixth value, the sRGB flag.
    case F::Rgba8UnormSrgb: return {4, 1, 1, false, false, true};
    case F::Bgra8Unorm: return {4};
    case F::Bgra8UnormSrgb: return {4, 1, 1, false, false, true};
    case F::R16Float: return {2};
    case F::Rg16Float: return {4};
    case F::Rgba16Float: return {8};
    // The eighth value is turned off for the 32-bit float and uint colour formats and for both
    // depth formats. The other rows stop earlier and keep its default.
    case F::R32Float: return {4, 1, 1, false, false, false, false, false};
    case F::Rg32Float: return {8, 1, 1, false, false, false, false, false};
    case F::Rgba32Float: return {16, 1, 1, false, false, false, false, false};
    case F::R32Uint: return {4, 1, 1, false, false, false, false, false};
    case F::Rgb10a2Unorm: return {4};
    case F::R8Snorm: return {1};
    case F::Rg8Snorm: return {2};
    case F::Rgba8Snorm: return {4};
    case F::R16Unorm: return {2};
    case F::R16Snorm: return {2};
    case F::Rg16Unorm: return {4};
    case F::Rg16Snorm: return {4};
    case F::Rgba16Unorm: return {8};
    case F::Rgba16Snorm: return {8};
    case F::Rgb9e5Ufloat: return {4};
    case F::Rg11b10Ufloat: return {4};
    case F::Depth32Float: return {4, 1, 1, true, false, false, false, false};
    case F::Depth24PlusStencil8: return {4, 1, 1, true, true, false, false, false};
    // For block-compressed formats the first number covers a whole 4x4 block, not one texel. A
    // 256x256 image is 64x64 blocks, so at 8 bytes each it takes 32768 bytes; the 16-byte formats
    // take twice that.
    case F::Bc1RgbaUnorm: return {8, 4, 4, false, false, false, true};
    case F::Bc1RgbaUnormSrgb: return {8, 4, 4, false, false, true, true};
    case F::Bc3RgbaUnorm: return {16, 4, 4, false, false, false, true};
    case F::Bc3RgbaUnormSrgb: return {16, 4, 4, false, false, true, true};
    case F::Bc4RUnorm: return {8, 4, 4, false, false, false, true};
    case F::Bc5RgUnorm: return {16, 4, 4, false, false, false, true};
    case F::Bc7RgbaUnorm: return {16, 4, 4, false, false, false, true};
    case F::Bc7RgbaUnormSrgb: return {16, 4, 4, false, false, true, true};
    case F::Etc2Rgb8Unorm: return {8, 4, 4, false, false, false, true};
    case F::Etc2Rgba8Unorm: return {16, 4, 4, false, false, false, true};
    case F::Astc4x4Unorm: return {16, 4, 4, false, false, false, true};
    case F::Astc4x4UnormSrgb: return {16, 4, 4, false, false, true, true};
  }
  // Reached just for a value that matches no enumerator, which then gets the same empty info as
  // Undefined.
  return {};
}

}  // namespace

// Joins the two tables above: sizes and flags come from layout_info(), the value range from
// unit_range().
FormatInfo format_info(TextureFormat f) {
  FormatInfo info = layout_info(f);
  // Overwrites whatever the row or the defaults put there, so unit_range() alone decides this
  // field.
  info.unit_range = unit_range(f);
  return info;
}

// The returned views refer to string literals, so they stay valid for the whole run and need no
// copy.
std::string_view format_name(TextureFormat f) {
  using F = TextureFormat;
  switch (f) {
    case F::Undefined: return "undefined";
    case F::R8Unorm: return "r8unorm";
    case F::Rg8Unorm: return "rg8unorm";
    case F::Rgba8Unorm: return "rgba8unorm";
    case F::Rgba8UnormSrgb: return "rgba8unorm-srgb";
    case F::Bgra8Unorm: return "bgra8unorm";
    case F::Bgra8UnormSrgb: return "bgra8unorm-srgb";
    case F::R16Float: return "r16float";
    case F::Rg16Float: return "rg16float";
    case F::Rgba16Float: return "rgba16float";
    case F::R32Float: return "r32float";
    case F::Rg32Float: return "rg32float";
    case F::Rgba32Float: return "rgba32float";
    case F::R32Uint: return "r32uint";
    case F::Rgb10a2Unorm: return "rgb10a2unorm";
    case F::R8Snorm: return "r8snorm";
    case F::Rg8Snorm: return "rg8snorm";
    case F::Rgba8Snorm: return "rgba8snorm";
    case F::R16Unorm: return "r16unorm";
    case F::R16Snorm: return "r16snorm";
    case F::Rg16Unorm: return "rg16unorm";
    case F::Rg16Snorm: return "rg16snorm";
    case F::Rgba16Unorm: return "rgba16unorm";
    case F::Rgba16Snorm: return "rgba16snorm";
    case F::Rgb9e5Ufloat: return "rgb9e5ufloat";
    case F::Rg11b10Ufloat: return "rg11b10ufloat";
    case F::Depth32Float: return "depth32float";
    case F::Depth24PlusStencil8: return "depth24plus-stencil8";
    case F::Bc1RgbaUnorm: return "bc1-rgba-unorm";
    case F::Bc1RgbaUnormSrgb: return "bc1-rgba-unorm-srgb";
    case F::Bc3RgbaUnorm: return "bc3-rgba-unorm";
    case F::Bc3RgbaUnormSrgb: return "bc3-rgba-unorm-srgb";
    case F::Bc4RUnorm: return "bc4-r-unorm";
    case F::Bc5RgUnorm: return "bc5-rg-unorm";
    case F::Bc7RgbaUnorm: return "bc7-rgba-unorm";
    case F::Bc7RgbaUnormSrgb: return "bc7-rgba-unorm-srgb";
    case F::Etc2Rgb8Unorm: return "etc2-rgb8unorm";
    case F::Etc2Rgba8Unorm: return "etc2-rgba8unorm";
    case F::Astc4x4Unorm: return "astc-4x4-unorm";
    case F::Astc4x4UnormSrgb: return "astc-4x4-unorm-srgb";
  }
  // Differs from "undefined", which is the name of a real enumerator; this one marks a value
  // outside the enum.
  return "unknown";
}

// Works in both directions, so applying it twice gives back the starting format. The two formats
// of a pair have the same block size in layout_info().
TextureFormat srgb_partner(TextureFormat f) {
  using F = TextureFormat;
  switch (f) {
    case F::Rgba8Unorm: return F::Rgba8UnormSrgb;
    case F::Rgba8UnormSrgb: return F::Rgba8Unorm;
    case F::Bgra8Unorm: return F::Bgra8UnormSrgb;
    case F::Bgra8UnormSrgb: return F::Bgra8Unorm;
    case F::Bc1RgbaUnorm: return F::Bc1RgbaUnormSrgb;
    case F::Bc1RgbaUnormSrgb: return F::Bc1RgbaUnorm;
    case F::Bc3RgbaUnorm: return F::Bc3RgbaUnormSrgb;
    case F::Bc3RgbaUnormSrgb: return F::Bc3RgbaUnorm;
    case F::Bc7RgbaUnorm: return F::Bc7RgbaUnormSrgb;
    case F::Bc7RgbaUnormSrgb: return F::Bc7RgbaUnorm;
    case F::Astc4x4Unorm: return F::Astc4x4UnormSrgb;
    case F::Astc4x4UnormSrgb: return F::Astc4x4Unorm;
    // A format without a partner in this list, such as R8Unorm or Etc2Rgba8Unorm, returns itself.
    // A result equal to the input therefore means there is no pair.
    default: return f;
  }
}

// Size in bytes of one attribute, which is component count times component size: Float32x3 is 3 *
// 4 = 12 and Float16x4 is 4 * 2 = 8.
std::uint32_t vertex_format_size(VertexFormat f) {
  using V = VertexFormat;
  switch (f) {
    case V::Float32: case V::Uint32: case V::Sint32: case V::Unorm8x4: case V::Uint8x4: case V::Float16x2: return 4;
    case V::Float32x2: case V::Uint32x2: case V::Float16x4: return 8;
    case V::Float32x3: return 12;
    case V::Float32x4: case V::Uint32x4: return 16;
  }
  // Zero stands for a value outside the enum, as each listed format has a size of at least 4.
  return 0;
}

namespace {
// Any operation other than Clear prints as "load"; a new LoadOp needs its own case here.
const char* load_name(LoadOp op) { return op == LoadOp::Clear ? "clear" : "load"; }
const char* store_name(StoreOp op) { return op == StoreOp::Store ? "store" : "discard"; }
}  // namespace

// Renders one command as a single line of text without a newline. The list must be the one the
// command was recorded into, because passes, dynamic offsets and bundles are stored there and the
// command holds just positions. Commands of a bundle therefore need the bundle's own list.
std::string describe(const Command& command, const CommandList& list) {
  // The explicit std::string return type is needed: std::visit wants the same type for each
  // alternative, while some branches return a literal and others a string.
  return std::visit(
      [&](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::BeginRenderPass>) {
          const RenderPassDesc& p = list.passes[c.pass];
          std::string s = fmt::format("begin_render_pass '{}'", p.label);
          // One group per attachment, in slot order. The resolve target's bits are printed whether
          // or not one was set, so the groups keep the same shape.
          for (const ColorAttachment& a : p.color_attachments)
            s += fmt::format(" color={} resolve={} {} {} ({},{},{},{})", a.view.bits(), a.resolve_target.bits(),
                             load_name(a.load), store_name(a.store), a.clear_value.r, a.clear_value.g,
                             a.clear_value.b, a.clear_value.a);
          // Passes without a depth attachment add nothing to the line.
          if (p.depth_stencil_attachment) {
            const DepthAttachment& d = *p.depth_stencil_attachment;
            // The read-only marker brings its own leading space, so nothing trails when it is
            // absent.
            s += fmt::format(" depth={} {} {} {}{}", d.view.bits(), load_name(d.depth_load), store_name(d.depth_store),
                             d.depth_clear_value, d.depth_read_only ? " read-only" : "");
          }
          // Tests the optional and names it in one step. An area at 0,16 of 640 by 360 adds "
          // area=0,16 640x360".
          if (const auto& r = p.render_area) s += fmt::format(" area={},{} {}x{}", r->x, r->y, r->width, r->height);
          return s;
        } else if constexpr (std::is_same_v<T, cmd::EndRenderPass>) {
          return "end_render_pass";
        } else if constexpr (std::is_same_v<T, cmd::SetPipeline>) {
          return fmt::format("set_pipeline {}", c.pipeline.bits());
        } else if constexpr (std::is_same_v<T, cmd::SetBindGroup>) {
          // The command stores just where its offsets begin and how many there are, so the values
          // are looked up through the list. Slot 1 with group bits 12 and offsets 0 and 256 gives
          // "set_bind_group 1 12 [0,256]"; no offsets gives "[]".
          return fmt::format("set_bind_group {} {} [{}]", c.index, c.group.bits(), fmt::join(list.offsets_of(c), ","));
        } else if constexpr (std::is_same_v<T, cmd::SetVertexBuffer>) {
          return fmt::format("set_vertex_buffer {} {} {} {}", c.slot, c.buffer.bits(), c.offset, c.size);
        } else if constexpr (std::is_same_v<T, cmd::SetIndexBuffer>) {
          return fmt::format("set_index_buffer {} {} {} {}", c.buffer.bits(),
                             c.format == IndexFormat::Uint16 ? "uint16" : "uint32", c.offset, c.size);
        } else if constexpr (std::is_same_v<T, cmd::Draw>) {
          return fmt::format("draw {} {} {} {}", c.vertex_count, c.instance_count, c.first_vertex, c.first_instance);
        } else if constexpr (std::is_same_v<T, cmd::DrawIndexed>) {
          // Base_vertex is signed and may print with a minus, as in "draw_indexed 36 1 0 -4 0".
          return fmt::format("draw_indexed {} {} {} {} {}", c.index_count, c.instance_count, c.first_index,
                             c.base_vertex, c.first_instance);
        } else if constexpr (std::is_same_v<T, cmd::SetViewport>) {
          return fmt::format("set_viewport {} {} {} {} {} {}", c.x, c.y, c.width, c.height, c.min_depth, c.max_depth);
        } else if constexpr (std::is_same_v<T, cmd::SetScissor>) {
          return fmt::format("set_scissor_rect {} {} {} {}", c.x, c.y, c.width, c.height);
        } else if constexpr (std::is_same_v<T, cmd::SetBlendConstant>) {
          return fmt::format("set_blend_constant {} {} {} {}", c.color.r, c.color.g, c.color.b, c.color.a);
        } else if constexpr (std::is_same_v<T, cmd::ExecuteBundles>) {
          std::string s = "execute_bundles";
          // Walks the range that execute_bundles() recorded: begin 2 and count 3 read entries 2, 3
          // and 4. A count of 0 leaves the bare command name.
          for (std::uint32_t i = 0; i < c.count; ++i) s += fmt::format(" {}", list.bundles[c.begin + i].bits());
          return s;
        } else if constexpr (std::is_same_v<T, cmd::CopyBufferToBuffer>) {
          // Each side prints as handle+offset with the size last, so 64 bytes from offset 256 of
          // buffer 5 to the start of buffer 9 read "copy_buffer_to_buffer 5+256 -> 9+0 64".
          return fmt::format("copy_buffer_to_buffer {}+{} -> {}+{} {}", c.src.bits(), c.src_offset, c.dst.bits(),
                             c.dst_offset, c.size);
        } else if constexpr (std::is_same_v<T, cmd::CopyBufferToTexture>) {
          // The buffer side shows its offset and bytes per row, the texture side its mip level and
          // origin. The third size number is depth or array layers, depending on the texture.
          return fmt::format("copy_buffer_to_texture {}+{} pitch={} -> {} mip={} at {},{},{} size {}x{}x{}",
                             c.src.buffer.bits(), c.src.layout.offset, c.src.layout.bytes_per_row,
                             c.dst.texture.bits(), c.dst.mip_level, c.dst.origin.x, c.dst.origin.y, c.dst.origin.z,
                             c.size.width, c.size.height, c.size.depth_or_array_layers);
        } else if constexpr (std::is_same_v<T, cmd::CopyTextureToBuffer>) {
          return fmt::format("copy_texture_to_buffer {} mip={} at {},{},{} -> {}+{} pitch={} size {}x{}x{}",
                             c.src.texture.bits(), c.src.mip_level, c.src.origin.x, c.src.origin.y, c.src.origin.z,
                             c.dst.buffer.bits(), c.dst.layout.offset, c.dst.layout.bytes_per_row, c.size.width,
                             c.size.height, c.size.depth_or_array_layers);
        } else {
          // The last branch has no type test and takes whatever the ones above did not, which is
          // the texture-to-texture copy. A new command type needs its own branch above; otherwise
          // it fails to compile here, or prints under this name if it happens to have the same
          // members.
          return fmt::format("copy_texture_to_texture {} mip={} at {},{},{} -> {} mip={} at {},{},{} size {}x{}x{}",
                             c.src.texture.bits(), c.src.mip_level, c.src.origin.x, c.src.origin.y, c.src.origin.z,
                             c.dst.texture.bits(), c.dst.mip_level, c.dst.origin.x, c.dst.origin.y, c.dst.origin.z,
                             c.size.width, c.size.height, c.size.depth_or_array_layers);
        }
      },
      command);
}

}  // namespace gpu
