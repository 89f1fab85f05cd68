#pragma once
// Shared test fixture: a Vulkan device on lavapipe with validation layers on.
// Every validation message fails the running test.

#include "gpu/device.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace gpu::test {

// Points the Vulkan loader at Mesa's lavapipe, so tests run the same on
// every machine. Call before creating an instance, and never beside another
// thread that may read the environment (the GPU start-up thread of an app
// runs beside several): it sets a variable.
void use_lavapipe();

// The process's environment as it stands: the address of each entry, then
// that of the array holding them. Setting a variable changes it.
std::vector<const void*> environment_entries();

class VulkanTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Device& device() { return *device_; }

  // Creates a shader module from embedded SPIR-V words.
  ShaderModuleHandle shader(std::span<const std::uint32_t> words);
  TextureHandle texture(std::uint32_t width, std::uint32_t height, TextureFormat format, std::uint32_t usage,
                        std::uint32_t layers = 1, std::uint32_t samples = 1);
  TextureViewHandle view(TextureHandle texture, TextureViewDesc desc = {});
  BufferHandle buffer(std::uint64_t size, std::uint32_t usage);
  // Copies mip 0 / one layer of a texture into a map-read buffer, maps it
  // and returns the rows packed tightly (row pitch padding removed).
  std::vector<std::uint8_t> read_texture(TextureHandle texture, std::uint32_t layer = 0);
  std::vector<std::uint8_t> read_buffer(BufferHandle buffer);
  std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x,
                                    std::uint32_t y, std::uint32_t bytes_per_pixel = 4);

  std::unique_ptr<Instance> instance_;
  std::unique_ptr<Adapter> adapter_;
  std::unique_ptr<Device> device_;
  std::mutex messages_mutex_;
  std::vector<std::string> messages_;
};

template <class T>
std::span<const std::byte> bytes_of(const T& v) {
  return std::as_bytes(std::span(v));
}

}  // namespace gpu::test
