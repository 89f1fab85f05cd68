/*
 * Gives GPU tests a Vulkan device on a fallback adapter, with helpers that create resources and
 * read results back to the CPU. SetUp collects validation messages while a test runs, and TearDown
 * turns each one into a test failure. The create helpers report an error as a failed expectation
 * and return an empty handle, so a test carries on after it. Reading a texture goes through a
 * staging buffer and then through the same path as reading a buffer.
 */
#include "gpu_fixture.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace gpu::test {

// Has to run before the instance is created, because the Vulkan loader looks at the variable then.
// If the file does not exist the environment stays as it is and the loader picks its own drivers.
void use_lavapipe() {
  const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (std::filesystem::exists(icd)) setenv("VK_ICD_FILENAMES", icd, 1);
}

// Collects addresses and not text: each entry's pointer, then the array itself. Two such lists
// differ when an entry was replaced or the array moved, even if the strings read the same.
std::vector<const void*> environment_entries() {
  std::vector<const void*> out;
  for (char** e = environ; *e != nullptr; ++e) out.push_back(*e);
  out.push_back(environ);
  return out;
}

void VulkanTest::SetUp() {
  use_lavapipe();
  InstanceDesc desc;
  desc.backends = backend::VULKAN;
  desc.validation = true;
  // Locked because validation messages can arrive on whichever thread makes the Vulkan call.
  desc.on_validation_message = [this](std::string_view text) {
    std::lock_guard lock(messages_mutex_);
    messages_.emplace_back(text);
  };
  instance_ = Instance::create(desc);
  auto adapter = instance_->request_adapter({.force_fallback_adapter = true});
  ASSERT_TRUE(adapter) << adapter.error().message;
  adapter_ = std::move(*adapter);
  DeviceDesc dd;
  dd.required_features = adapter_->features();
  dd.required_features.texture_compression_etc2 = false;
  dd.required_features.texture_compression_astc = false;
  auto device = adapter_->request_device(dd);
  ASSERT_TRUE(device) << device.error().message;
  device_ = std::move(*device);
}

// The messages are read only after device, adapter and instance are gone, so complaints raised
// while they are destroyed count as failures too.
void VulkanTest::TearDown() {
  device_.reset();
  adapter_.reset();
  instance_.reset();
  std::lock_guard lock(messages_mutex_);
  for (const std::string& m : messages_) ADD_FAILURE() << "validation: " << m;
}

ShaderModuleHandle VulkanTest::shader(std::span<const std::uint32_t> words) {
  auto m = device_->create_shader_module({"test-shader", {words.begin(), words.end()}});
  EXPECT_TRUE(m) << m.error().message;
  return m ? *m : ShaderModuleHandle{};
}

TextureHandle VulkanTest::texture(std::uint32_t width, std::uint32_t height, TextureFormat format, std::uint32_t usage,
                                  std::uint32_t layers, std::uint32_t samples) {
  TextureDesc desc;
  desc.label = "test-texture";
  desc.size = {width, height, layers};
  desc.format = format;
  desc.usage = usage;
  desc.sample_count = samples;
  // Formats without an sRGB partner return themselves and get no extra view format.
  if (srgb_partner(format) != format) desc.view_formats = {srgb_partner(format)};
  auto t = device_->create_texture(desc);
  EXPECT_TRUE(t) << t.error().message;
  return t ? *t : TextureHandle{};
}

TextureViewHandle VulkanTest::view(TextureHandle texture, TextureViewDesc desc) {
  auto v = device_->create_texture_view(texture, desc);
  EXPECT_TRUE(v) << v.error().message;
  return v ? *v : TextureViewHandle{};
}

BufferHandle VulkanTest::buffer(std::uint64_t size, std::uint32_t usage) {
  auto b = device_->create_buffer({"test-buffer", size, usage});
  EXPECT_TRUE(b) << b.error().message;
  return b ? *b : BufferHandle{};
}

std::vector<std::uint8_t> VulkanTest::read_buffer(BufferHandle b) {
  bool mapped = false;
  auto r = device_->map_read_async(b, [&](base::Result<void, Error> result) { mapped = result.ok(); });
  EXPECT_TRUE(r);
  EXPECT_TRUE(device_->poll(true));
  EXPECT_TRUE(mapped);
  // The failure is already recorded; an empty result spares the caller from touching memory that
  // was never mapped.
  if (!mapped) return {};
  auto span = device_->mapped_range(b);
  std::vector<std::uint8_t> out(span.size());
  std::memcpy(out.data(), span.data(), span.size());
  device_->unmap(b);
  return out;
}

std::vector<std::uint8_t> VulkanTest::read_texture(TextureHandle t, std::uint32_t layer) {
  const TextureDesc& desc = device_->texture_desc(t);
  std::uint32_t texel = format_info(desc.format).block_bytes;
  std::uint32_t row = desc.size.width * texel;
  // Copies need aligned rows. With an alignment of 256, a row of 400 bytes takes 512 in the
  // staging buffer, and the loop below drops the padding again.
  std::uint32_t pitch = (row + COPY_BYTES_PER_ROW_ALIGNMENT - 1) / COPY_BYTES_PER_ROW_ALIGNMENT * COPY_BYTES_PER_ROW_ALIGNMENT;
  BufferHandle staging = buffer(std::uint64_t{pitch} * desc.size.height, buffer_usage::MAP_READ | buffer_usage::COPY_DST);
  CommandEncoder encoder = device_->create_command_encoder("readback");
  encoder.copy_texture_to_buffer({t, 0, {0, 0, layer}}, {staging, {0, pitch, desc.size.height}},
                                 {desc.size.width, desc.size.height, 1});
  auto s = device_->submit(encoder.finish());
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  std::vector<std::uint8_t> padded = read_buffer(staging);
  device_->destroy_buffer(staging);
  std::vector<std::uint8_t> out(std::size_t{row} * desc.size.height);
  // When the read failed, the caller still gets a buffer of the full size, filled with zeros, so
  // indexing into it stays in range.
  if (padded.size() < std::size_t{pitch} * desc.size.height) return out;
  for (std::uint32_t y = 0; y < desc.size.height; ++y)
    std::memcpy(out.data() + std::size_t{y} * row, padded.data() + std::size_t{y} * pitch, row);
  return out;
}

std::array<std::uint8_t, 4> VulkanTest::pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                              std::uint32_t x, std::uint32_t y, std::uint32_t bpp) {
  // For width 4, pixel (1, 2) at 4 bytes each starts at (2 * 4 + 1) * 4 = 36. Four bytes are read
  // whatever `bpp` is, so that many must follow the start.
  std::size_t at = (std::size_t{y} * width + x) * bpp;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

}  // namespace gpu::test
