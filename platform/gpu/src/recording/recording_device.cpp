/*
 * Implements a device that keeps CPU-side records instead of driving a GPU: create calls validate
 * a descriptor, store what later checks need in a handle pool and log one line. Command lists are
 * checked against those pools when a bundle is created or a command buffer is submitted.
 * Submitting turns the commands into text and executes none of them, so copies move no bytes. A
 * submission therefore counts as complete at once, while read mappings wait for poll(). The no-op
 * adapter hands out the same device with its log switched off, so both uses share one set of
 * validation rules.
 */
#include "gpu/recording.hpp"

#include "base/check.hpp"
#include "gpu/detail/handle_pool.hpp"
#include "gpu/trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace gpu::recording {
namespace {

base::Err<Error> invalid(std::string message) { return base::Err{Error{ErrorKind::Validation, std::move(message)}}; }

// The descriptor plus, for mappable buffers, the contents in CPU memory. For other usages host
// stays empty, and write_buffer() tests that to know whether there is anything to store.
struct Buffer {
  BufferDesc desc;
  std::vector<std::byte> host;  // MAP_READ / MAP_WRITE buffers only
  bool mapped = false;
};
// Owns its command list, because each submission that executes the bundle reads the commands again
// and describes them against this same list.
struct Bundle {
  RenderBundleEncoderDesc desc;
  CommandList list;
};
// The number of entries with a dynamic offset is all that later checks ask of a layout.
struct BindGroupLayout {
  std::uint32_t dynamic_count = 0;
};
struct BindGroup {
  std::uint32_t dynamic_count = 0;
};
// Payload for the pools where only the validity of the handle matters.
struct Empty {};

class Recorder final : public RecordingDevice {
 public:
  explicit Recorder(Options options) : options_(std::move(options)) {}

  BackendKind backend() const override { return BackendKind::Noop; }
  const Limits& limits() const override { return options_.limits; }
  const Features& features() const override { return options_.features; }
  SampleCountMask sample_counts(TextureFormat f) const override {
    // Compressed formats get mask 1 whatever the options say; texture and pipeline creation both
    // test their sample count against this mask.
    return format_info(f).compressed ? 1u : options_.sample_counts;
  }
  const std::vector<std::string>& calls() const override { return calls_; }
  void clear_calls() override { calls_.clear(); }

  base::Result<BufferHandle, Error> create_buffer(const BufferDesc& desc) override {
    // Sizes 0 and 6 fail, 4 and 8 pass. Writes and buffer copies are held to the same 4-byte step.
    if (desc.size == 0 || desc.size % 4) return invalid("buffer size is not a non-zero multiple of 4");
    if (desc.size > options_.limits.max_buffer_size) return invalid("buffer size exceeds the limit");
    Buffer b{desc, {}, false};
    // resize() zero-fills, so a mappable buffer reads as zeros until something is written to it.
    if (desc.usage & (buffer_usage::MAP_READ | buffer_usage::MAP_WRITE)) b.host.resize(desc.size);
    auto h = buffers_.insert(std::move(b));
    created(fmt::format("create_buffer '{}' {} usage={:#x} -> {}", desc.label, desc.size, desc.usage, h.bits()));
    return h;
  }
  void destroy_buffer(BufferHandle h) override { (void)buffers_.take(h); log(fmt::format("destroy_buffer {}", h.bits())); }
  std::uint64_t buffer_size(BufferHandle h) const override { return buffers_.get(h).desc.size; }

  base::Result<TextureHandle, Error> create_texture(const TextureDesc& desc) override {
    if (desc.size.width == 0 || desc.size.height == 0 || desc.size.depth_or_array_layers == 0)
      return invalid("texture has a zero extent");
    if (!sample_count_allowed(sample_counts(desc.format), desc.sample_count))
      return base::Err{Error{ErrorKind::Unsupported, fmt::format("{}x multisampling is not supported", desc.sample_count)}};
    auto h = textures_.insert(desc);
    created(fmt::format("create_texture '{}' {}x{}x{} {} mips={} samples={} usage={:#x} -> {}", desc.label, desc.size.width,
                    desc.size.height, desc.size.depth_or_array_layers, format_name(desc.format), desc.mip_level_count,
                    desc.sample_count, desc.usage, h.bits()));
    return h;
  }
  void destroy_texture(TextureHandle h) override { (void)textures_.take(h); log(fmt::format("destroy_texture {}", h.bits())); }
  const TextureDesc& texture_desc(TextureHandle h) const override { return textures_.get(h); }

  base::Result<TextureViewHandle, Error> create_texture_view(TextureHandle t, const TextureViewDesc& desc) override {
    // The view's start is checked against the descriptor stored by create_texture(). For a texture
    // with 6 layers, base layer 5 passes and 6 fails.
    const TextureDesc& td = textures_.get(t);
    if (desc.base_array_layer >= td.size.depth_or_array_layers || desc.base_mip_level >= td.mip_level_count)
      return invalid("texture view range starts outside the texture");
    auto h = views_.insert(Empty{});
    // An Undefined view format means the texture's own format, and the log shows the resolved one.
    created(fmt::format("create_texture_view '{}' of {} {} layers {}+{} -> {}", desc.label, t.bits(),
                    format_name(desc.format == TextureFormat::Undefined ? td.format : desc.format),
                    desc.base_array_layer, desc.array_layer_count, h.bits()));
    return h;
  }
  void destroy_texture_view(TextureViewHandle h) override { (void)views_.take(h); log(fmt::format("destroy_texture_view {}", h.bits())); }

  base::Result<SamplerHandle, Error> create_sampler(const SamplerDesc& desc) override {
    if (desc.anisotropy_clamp == 0) return invalid("sampler anisotropy clamp must be at least 1");
    auto h = samplers_.insert(Empty{});
    created(fmt::format("create_sampler '{}' -> {}", desc.label, h.bits()));
    return h;
  }
  void destroy_sampler(SamplerHandle h) override { (void)samplers_.take(h); log(fmt::format("destroy_sampler {}", h.bits())); }

  base::Result<BindGroupLayoutHandle, Error> create_bind_group_layout(const BindGroupLayoutDesc& desc) override {
    BindGroupLayout l;
    // Two dynamic entries out of five give a count of 2, which is the number of offsets
    // SetBindGroup must later supply.
    for (const auto& e : desc.entries) l.dynamic_count += e.has_dynamic_offset ? 1 : 0;
    auto h = layouts_.insert(l);
    created(fmt::format("create_bind_group_layout '{}' entries={} -> {}", desc.label, desc.entries.size(), h.bits()));
    return h;
  }
  void destroy_bind_group_layout(BindGroupLayoutHandle h) override { (void)layouts_.take(h); log(fmt::format("destroy_bind_group_layout {}", h.bits())); }

  base::Result<BindGroupHandle, Error> create_bind_group(const BindGroupDesc& desc) override {
    const BindGroupLayout& l = layouts_.get(desc.layout);
    for (const auto& e : desc.entries) {
      // Null handles are skipped, since an entry need not fill all three kinds of resource. The
      // lookups have no other use than to stop on a stale handle.
      if (e.buffer.buffer) (void)buffers_.get(e.buffer.buffer);
      if (e.sampler) (void)samplers_.get(e.sampler);
      if (e.texture_view) (void)views_.get(e.texture_view);
    }
    // The count is copied out of the layout, so check() can validate the group without looking the
    // layout up again.
    auto h = groups_.insert(BindGroup{l.dynamic_count});
    created(fmt::format("create_bind_group '{}' layout={} -> {}", desc.label, desc.layout.bits(), h.bits()));
    return h;
  }
  void destroy_bind_group(BindGroupHandle h) override { (void)groups_.take(h); log(fmt::format("destroy_bind_group {}", h.bits())); }

  base::Result<PipelineLayoutHandle, Error> create_pipeline_layout(const PipelineLayoutDesc& desc) override {
    for (auto l : desc.bind_group_layouts) (void)layouts_.get(l);
    auto h = pipeline_layouts_.insert(Empty{});
    created(fmt::format("create_pipeline_layout '{}' groups={} -> {}", desc.label, desc.bind_group_layouts.size(), h.bits()));
    return h;
  }
  void destroy_pipeline_layout(PipelineLayoutHandle h) override { (void)pipeline_layouts_.take(h); log(fmt::format("destroy_pipeline_layout {}", h.bits())); }

  base::Result<ShaderModuleHandle, Error> create_shader_module(const ShaderModuleDesc& desc) override {
    // Five words is the length of the SPIR-V header, and the first must be the magic number. The
    // instructions after it are not looked at here.
    if (desc.spirv.size() < 5 || desc.spirv[0] != 0x07230203) return invalid("invalid spir-v: missing header");
    auto h = modules_.insert(Empty{});
    created(fmt::format("create_shader_module '{}' words={} -> {}", desc.label, desc.spirv.size(), h.bits()));
    return h;
  }
  void destroy_shader_module(ShaderModuleHandle h) override { (void)modules_.take(h); log(fmt::format("destroy_shader_module {}", h.bits())); }

  base::Result<RenderPipelineHandle, Error> create_render_pipeline(const RenderPipelineDesc& desc) override {
    (void)pipeline_layouts_.get(desc.layout);
    (void)modules_.get(desc.vertex.module);
    if (desc.fragment) (void)modules_.get(desc.fragment->stage.module);
    // Each attachment format is tested on its own, because sample_counts() depends on the format.
    // One that does not allow the count is enough to refuse the pipeline.
    auto fits = [&](TextureFormat f) { return sample_count_allowed(sample_counts(f), desc.multisample.count); };
    bool ok = !desc.depth_stencil || fits(desc.depth_stencil->format);
    if (desc.fragment)
      for (const auto& t : desc.fragment->targets) ok = ok && fits(t.format);
    if (!ok) return base::Err{Error{ErrorKind::Unsupported, fmt::format("{}x multisampling is not supported", desc.multisample.count)}};
    if (desc.primitive.unclipped_depth && !options_.features.depth_clip_control)
      return base::Err{Error{ErrorKind::Unsupported, "unclipped depth needs the depth-clip-control feature"}};
    // The whole descriptor is kept because render_pipeline_desc() returns a reference to it.
    auto h = pipelines_.insert(RenderPipelineDesc(desc));
    created(fmt::format("create_render_pipeline '{}' -> {}", desc.label, h.bits()));
    return h;
  }
  void destroy_render_pipeline(RenderPipelineHandle h) override { (void)pipelines_.take(h); log(fmt::format("destroy_render_pipeline {}", h.bits())); }
  const RenderPipelineDesc& render_pipeline_desc(RenderPipelineHandle h) const override { return pipelines_.get(h); }

  base::Result<RenderBundleHandle, Error> create_render_bundle(const RenderBundleEncoderDesc& desc, CommandList list) override {
    // The contents are checked once, here; a later submission only looks up the bundle's handle.
    // Nothing is stored or logged when the check fails.
    if (auto r = check(list); !r) return base::Err{r.error()};
    auto h = bundles_.insert(Bundle{desc, std::move(list)});
    // The command count is read back from the pool because list was moved into the bundle just
    // above.
    created(fmt::format("create_render_bundle '{}' commands={} -> {}", desc.label, bundles_.get(h).list.commands.size(), h.bits()));
    return h;
  }
  void destroy_render_bundle(RenderBundleHandle h) override { (void)bundles_.take(h); log(fmt::format("destroy_render_bundle {}", h.bits())); }

  base::Result<void, Error> write_buffer(BufferHandle h, std::uint64_t offset, std::span<const std::byte> data) override {
    Buffer& b = buffers_.get(h);
    if (offset % 4 || data.size() % 4) return invalid("buffer write offset and size must be multiples of 4");
    // Comparing the offset first keeps the unsigned subtraction from wrapping. In a 100-byte
    // buffer at offset 96, 4 bytes pass and 8 fail.
    if (offset > b.desc.size || data.size() > b.desc.size - offset) return invalid("buffer write beyond the buffer");
    // Bytes are kept only for mappable buffers; a write to another buffer is validated and logged,
    // and its data dropped.
    if (!b.host.empty() && !data.empty()) std::memcpy(b.host.data() + offset, data.data(), data.size());
    log(fmt::format("write_buffer {} {} {}", h.bits(), offset, data.size()));
    return base::ok;
  }
  base::Result<void, Error> write_texture(const TexelCopyTextureInfo& dst, std::span<const std::byte> data,
                                          const TexelCopyBufferLayout& layout, Extent3d size) override {
    (void)textures_.get(dst.texture);
    log(fmt::format("write_texture {} mip={} at {},{},{} bytes={} pitch={} size {}x{}x{}", dst.texture.bits(), dst.mip_level,
                    dst.origin.x, dst.origin.y, dst.origin.z, data.size(), layout.bytes_per_row, size.width, size.height,
                    size.depth_or_array_layers));
    return base::ok;
  }

  base::Result<SubmissionIndex, Error> submit(std::span<CommandBuffer> buffers) override {
    // Every buffer is checked before anything is counted or logged, so a failing second buffer
    // leaves no trace of the first and uses up no submission index.
    for (const CommandBuffer& b : buffers)
      if (auto r = check(b.list); !r) return base::Err{r.error()};
    ++submitted_;
    log(fmt::format("submit {}", submitted_));
    for (const CommandBuffer& b : buffers) replay(b.list);
    return submitted_;
  }
  // Equal to last_submission(), as no work is ever pending. Code that waits for an index returned
  // by submit() finds it complete straight away.
  SubmissionIndex completed_submission() override { return submitted_; }
  SubmissionIndex last_submission() const override { return submitted_; }

  base::Result<void, Error> map_read_async(BufferHandle h, std::function<void(base::Result<void, Error>)> done) override {
    Buffer& b = buffers_.get(h);
    if (!(b.desc.usage & buffer_usage::MAP_READ)) return invalid("map-read needs a map-read buffer");
    // Refuses a second request both while the buffer is mapped and while an earlier request still
    // waits in maps_. The queue therefore holds a buffer at most once.
    if (b.mapped || std::any_of(maps_.begin(), maps_.end(), [&](const auto& m) { return m.first == h; }))
      return invalid("buffer is already mapped or being mapped");
    // The callback is not run here even though nothing has to be waited for; it runs in the next
    // poll(), so callers see the asynchronous order.
    maps_.emplace_back(h, std::move(done));
    return base::ok;
  }
  base::Result<void, Error> poll(bool) override {
    // The queue is taken over before any callback runs, so a callback may call map_read_async()
    // without disturbing this loop. Its new request waits for the next poll(). The clear() gives
    // the moved-from vector a known empty state.
    auto ready = std::move(maps_);
    maps_.clear();
    for (auto& [h, done] : ready) {
      // Set before the callback, which can then call mapped_range() at once. The buffer must still
      // exist at this point, as its handle is looked up again.
      buffers_.get(h).mapped = true;
      done(base::ok);
    }
    return base::ok;
  }
  std::span<const std::byte> mapped_range(BufferHandle h) override {
    Buffer& b = buffers_.get(h);
    QUON_CHECK(b.mapped, "mapped range of a buffer that is not mapped");
    return b.host;
  }
  void unmap(BufferHandle h) override { buffers_.get(h).mapped = false; }
  std::span<std::byte> mapped_write_range(BufferHandle h) override {
    Buffer& b = buffers_.get(h);
    // Write access depends on the usage flag alone and needs no map request, unlike
    // mapped_range(). StagingBelt relies on this to write into its chunks directly.
    QUON_CHECK(b.desc.usage & buffer_usage::MAP_WRITE, "mapped write range of a buffer without map-write usage");
    return b.host;
  }

  // The trace is borrowed, not owned: it must outlive its use here or be replaced by null. It
  // receives command lines only, not the create, destroy or submit lines.
  void set_trace(CallTrace* trace) override { trace_ = trace; }
  // Also borrowed. created() dereferences the encoder on each resource creation, so reset it to
  // null before the encoder goes away.
  void watch_encoder(const CommandEncoder* encoder) override { watched_ = encoder; }

 private:
  void log(std::string line) {
    if (options_.keep_log) calls_.push_back(std::move(line));
  }
  // Used by the create calls in place of log(), so that a resource made in the middle of a pass of
  // the watched encoder shows up in its log line.
  void created(std::string line) {
    if (watched_ && watched_->pass_open()) line += " while a pass is open";
    log(std::move(line));
  }
  void emit(const Command& c, const CommandList& list) {
    // Formatting a command is wasted work when neither the log nor a trace wants it, which is the
    // normal case for the no-op adapter's device.
    if (!options_.keep_log && !trace_) return;
    std::string line = describe(c, list);
    // The trace takes a copy because the line is moved into the log next.
    if (trace_) trace_->push_back(line);
    log(std::move(line));
  }
  void replay(const CommandList& list) {
    for (const Command& c : list.commands) {
      emit(c, list);
      // The execute command gets its own line first, followed by the commands of each bundle in
      // order. A bundle's commands are described against the bundle's list, not the outer one.
      // Expansion goes one level deep.
      if (const auto* e = std::get_if<cmd::ExecuteBundles>(&c))
        for (std::uint32_t i = 0; i < e->count; ++i) {
          const Bundle& b = bundles_.get(list.bundles[e->begin + i]);
          for (const Command& inner : b.list.commands) emit(inner, b.list);
        }
    }
  }
  // Stale handles are fatal; dynamic offset counts are checked like the
  // Vulkan backend does so plan tests see the same errors.
  base::Result<void, Error> check(const CommandList& list) {
    for (const Command& c : list.commands) {
      // The result is discarded; the lookup is there for its check of the handle.
      if (const auto* p = std::get_if<cmd::SetPipeline>(&c)) (void)pipelines_.get(p->pipeline);
      if (const auto* g = std::get_if<cmd::SetBindGroup>(&c)) {
        const BindGroup& group = groups_.get(g->group);
        // The count must match exactly: a group with 2 dynamic entries refuses 1 offset as well as
        // 3.
        if (g->offsets_count != group.dynamic_count)
          return invalid(fmt::format("bind group needs {} dynamic offsets, got {}", group.dynamic_count, g->offsets_count));
      }
      if (const auto* v = std::get_if<cmd::SetVertexBuffer>(&c)) (void)buffers_.get(v->buffer);
      if (const auto* i = std::get_if<cmd::SetIndexBuffer>(&c)) (void)buffers_.get(i->buffer);
      if (const auto* e = std::get_if<cmd::ExecuteBundles>(&c))
        for (std::uint32_t k = 0; k < e->count; ++k) (void)bundles_.get(list.bundles[e->begin + k]);
      if (const auto* b = std::get_if<cmd::CopyBufferToBuffer>(&c)) {
        const Buffer& s = buffers_.get(b->src);
        const Buffer& d = buffers_.get(b->dst);
        if (b->size % 4 || b->src_offset + b->size > s.desc.size || b->dst_offset + b->size > d.desc.size)
          return invalid("buffer copy out of range");
      }
      // A pitch of 512 passes and 300 fails. Only the pitch is checked for texture copies, in both
      // directions.
      if (const auto* t = std::get_if<cmd::CopyTextureToBuffer>(&c))
        if (t->dst.layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT) return invalid("copy bytes per row must be a multiple of 256");
      if (const auto* t = std::get_if<cmd::CopyBufferToTexture>(&c))
        if (t->src.layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT) return invalid("copy bytes per row must be a multiple of 256");
    }
    return base::ok;
  }

  Options options_;
  std::vector<std::string> calls_;
  CallTrace* trace_ = nullptr;
  const CommandEncoder* watched_ = nullptr;
  // Incremented before use, so the first submission is 1 and 0 means that nothing has been
  // submitted.
  SubmissionIndex submitted_ = 0;
  detail::HandlePool<BufferHandle, Buffer> buffers_;
  detail::HandlePool<TextureHandle, TextureDesc> textures_;
  detail::HandlePool<TextureViewHandle, Empty> views_;
  detail::HandlePool<SamplerHandle, Empty> samplers_;
  detail::HandlePool<BindGroupLayoutHandle, BindGroupLayout> layouts_;
  detail::HandlePool<BindGroupHandle, BindGroup> groups_;
  detail::HandlePool<PipelineLayoutHandle, Empty> pipeline_layouts_;
  detail::HandlePool<ShaderModuleHandle, Empty> modules_;
  detail::HandlePool<RenderPipelineHandle, RenderPipelineDesc> pipelines_;
  detail::HandlePool<RenderBundleHandle, Bundle> bundles_;
  // Map requests accepted but not yet delivered, in request order; poll() empties it.
  std::vector<std::pair<BufferHandle, std::function<void(base::Result<void, Error>)>>> maps_;
};

// Reports default limits and features, apart from the limit set in the constructor, and builds a
// Recorder on request.
class NoopAdapter final : public Adapter {
 public:
  NoopAdapter() {
    info_.name = "noop";
    info_.backend = BackendKind::Noop;
    limits_.max_sampled_textures_per_shader_stage = 22;
  }
  const AdapterInfo& info() const override { return info_; }
  const Limits& limits() const override { return limits_; }
  const Features& features() const override { return features_; }
  bool transient_attachments_save_memory() const override { return false; }
  base::Result<std::unique_ptr<Device>, Error> request_device(const DeviceDesc&) override {
    Options o;
    o.limits = limits_;
    // Without this, calls_ would grow for as long as the device is in use. A trace set with
    // set_trace() still receives commands.
    o.keep_log = false;
    return std::unique_ptr<Device>(create_device(o));
  }

 private:
  AdapterInfo info_;
  Limits limits_;
  Features features_;
};

}  // namespace

std::unique_ptr<RecordingDevice> create_device(const Options& options) { return std::make_unique<Recorder>(options); }
std::unique_ptr<Adapter> create_noop_adapter() { return std::make_unique<NoopAdapter>(); }

}  // namespace gpu::recording
