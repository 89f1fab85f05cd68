/*
 * Turns draw, pass and copy calls into command values appended to a list, and hands the finished
 * list on. DrawRecorder methods write through list_, which points at a bundle encoder's own
 * storage_ or at the CommandEncoder's list, so a pass and its encoder fill one sequence.
 * Variable-length data goes into side arrays, and the command keeps just an index or a begin and
 * count. While a pass is open, the encoder's own methods trip a check until the pass ends. Both
 * finish() methods are one-shot and move the recorded list out.
 */
#include "gpu/commands.hpp"

#include "base/check.hpp"
#include "gpu/device.hpp"

#include <utility>

namespace gpu {

namespace detail {

void DrawRecorder::set_pipeline(RenderPipelineHandle pipeline) {
  list_->commands.emplace_back(cmd::SetPipeline{pipeline});
}

void DrawRecorder::set_bind_group(std::uint32_t index, BindGroupHandle group,
                                  std::span<const std::uint32_t> dynamic_offsets) {
  // Must be read before the insert, since the old size is where the new offsets start. With 5
  // offsets stored and 2 passed in, the command holds begin 5 and count 2. An index stays valid
  // when the array grows, and the caller's span is not needed after the call.
  auto begin = static_cast<std::uint32_t>(list_->dynamic_offsets.size());
  list_->dynamic_offsets.insert(list_->dynamic_offsets.end(), dynamic_offsets.begin(), dynamic_offsets.end());
  list_->commands.emplace_back(
      cmd::SetBindGroup{index, group, begin, static_cast<std::uint32_t>(dynamic_offsets.size())});
}

void DrawRecorder::set_vertex_buffer(std::uint32_t slot, BufferHandle buffer, std::uint64_t offset,
                                     std::uint64_t size) {
  list_->commands.emplace_back(cmd::SetVertexBuffer{slot, buffer, offset, size});
}

void DrawRecorder::set_index_buffer(BufferHandle buffer, IndexFormat format, std::uint64_t offset,
                                    std::uint64_t size) {
  list_->commands.emplace_back(cmd::SetIndexBuffer{buffer, format, offset, size});
}

void DrawRecorder::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                        std::uint32_t first_instance) {
  list_->commands.emplace_back(cmd::Draw{vertex_count, instance_count, first_vertex, first_instance});
}

void DrawRecorder::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                                std::int32_t base_vertex, std::uint32_t first_instance) {
  list_->commands.emplace_back(cmd::DrawIndexed{index_count, instance_count, first_index, base_vertex, first_instance});
}

}  // namespace detail

// ---- bundles ------------------------------------------------------------------

RenderBundleEncoder::RenderBundleEncoder(Device& device, RenderBundleEncoderDesc desc)
    : DrawRecorder(&storage_), device_(&device), desc_(std::move(desc)) {
  // Reads desc_ rather than desc, which has already been moved from. The label is copied, so desc_
  // still has it for finish().
  storage_.label = desc_.label;
}

// The recorder must point at this object's storage_, not at other's, because the commands move
// along with the encoder. The base is constructed before storage_, so at that point the address
// may be kept but not used.
RenderBundleEncoder::RenderBundleEncoder(RenderBundleEncoder&& other) noexcept
    : DrawRecorder(&storage_), device_(other.device_), desc_(std::move(other.desc_)),
      storage_(std::move(other.storage_)) {
  // Marks the source as finished, so calling finish() on it trips the check.
  other.device_ = nullptr;
}

// Device_ is cleared before the bundle is created, so the encoder is used up even if creation
// returns an error.
base::Result<RenderBundleHandle, Error> RenderBundleEncoder::finish() {
  QUON_CHECK(device_ != nullptr, "render bundle encoder finished twice");
  Device* device = std::exchange(device_, nullptr);
  return device->create_render_bundle(desc_, std::move(storage_));
}

// ---- passes -------------------------------------------------------------------

RenderPassEncoder::RenderPassEncoder(CommandEncoder* encoder) : DrawRecorder(&encoder->list_), encoder_(encoder) {}

// Here list_ can simply be copied, since it points into the CommandEncoder and not into the pass.
// Clearing the source's encoder_ keeps its destructor from ending a pass that now belongs to this
// object.
RenderPassEncoder::RenderPassEncoder(RenderPassEncoder&& other) noexcept
    : DrawRecorder(other.list_), encoder_(std::exchange(other.encoder_, nullptr)) {}

RenderPassEncoder::~RenderPassEncoder() {
  // A pass dropped without end() would leave the encoder unusable; close it
  // so the mistake shows up as a missing draw rather than a stuck encoder.
  if (encoder_ != nullptr) end();
}

void RenderPassEncoder::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  list_->commands.emplace_back(cmd::SetViewport{x, y, width, height, min_depth, max_depth});
}

void RenderPassEncoder::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                         std::uint32_t height) {
  list_->commands.emplace_back(cmd::SetScissor{x, y, width, height});
}

void RenderPassEncoder::set_blend_constant(Color color) {
  list_->commands.emplace_back(cmd::SetBlendConstant{color});
}

void RenderPassEncoder::execute_bundles(std::span<const RenderBundleHandle> bundles) {
  // Same begin and count scheme as the dynamic offsets: after a call with 3 bundles, a call with 2
  // records begin 3 and count 2.
  auto begin = static_cast<std::uint32_t>(list_->bundles.size());
  list_->bundles.insert(list_->bundles.end(), bundles.begin(), bundles.end());
  list_->commands.emplace_back(cmd::ExecuteBundles{begin, static_cast<std::uint32_t>(bundles.size())});
}

void RenderPassEncoder::end() {
  QUON_CHECK(encoder_ != nullptr, "render pass ended twice");
  list_->commands.emplace_back(cmd::EndRenderPass{});
  // Lets the encoder's check_idle() pass again, so copies, another pass or finish() may follow.
  encoder_->pass_open_ = false;
  // Makes the destructor skip its own end(), and makes a second explicit end() trip the check.
  encoder_ = nullptr;
}

// ---- encoder ------------------------------------------------------------------

CommandEncoder::CommandEncoder(std::string label) { list_.label = std::move(label); }

// Guards the encoder's recording methods and finish(). Draws inside a pass don't come through
// here, as they append to the shared list directly.
void CommandEncoder::check_idle() const {
  QUON_CHECK(!finished_, "command encoder used after finish");
  QUON_CHECK(!pass_open_, "command encoder used while a render pass is open");
}

RenderPassEncoder CommandEncoder::begin_render_pass(RenderPassDesc desc) {
  check_idle();
  // Taken before push_back, so it is the slot the descriptor lands in: 0 for the first pass, 1 for
  // the second.
  auto index = static_cast<std::uint32_t>(list_.passes.size());
  list_.passes.push_back(std::move(desc));
  list_.commands.emplace_back(cmd::BeginRenderPass{index});
  pass_open_ = true;
  // The pass keeps raw pointers to this encoder and its list, so the encoder must stay alive and
  // in place until the pass has ended.
  return RenderPassEncoder(this);
}

void CommandEncoder::copy_buffer_to_buffer(BufferHandle src, std::uint64_t src_offset, BufferHandle dst,
                                           std::uint64_t dst_offset, std::uint64_t size) {
  check_idle();
  list_.commands.emplace_back(cmd::CopyBufferToBuffer{src, src_offset, dst, dst_offset, size});
}

void CommandEncoder::copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst,
                                            Extent3d size) {
  check_idle();
  list_.commands.emplace_back(cmd::CopyBufferToTexture{src, dst, size});
}

void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst,
                                            Extent3d size) {
  check_idle();
  list_.commands.emplace_back(cmd::CopyTextureToBuffer{src, dst, size});
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst,
                                             Extent3d size) {
  check_idle();
  list_.commands.emplace_back(cmd::CopyTextureToTexture{src, dst, size});
}

CommandBuffer CommandEncoder::finish() {
  check_idle();
  // The list is moved out next, so the flag has to stop further recording into what is left. An
  // open pass was refused above, which means each begin in the returned list has its matching end.
  finished_ = true;
  return CommandBuffer{std::move(list_)};
}

}  // namespace gpu
