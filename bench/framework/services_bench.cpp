// Image decoding and download-cache lookups, each beside a baseline measured
// in the same run:
//  - decode_pixels of a 1920x1080 PNG / JPEG beside the bare library decode
//    of the same bytes to RGBA (goal: at most 1.1x the bare decode);
//  - the mip chain of that picture on its own line, and of the picture one
//    pixel narrower and shorter (every level has odd sides, the general
//    path), and decode_image (both);
//  - refusing a 180-byte JPEG that declares 16384x8192 (goal: well under a
//    millisecond; it once cost seconds and over a gigabyte);
//  - DownloadCache::get hits at 512 entries beside std::unordered_map::find.
// The pictures are encoded at start-up: a smooth gradient with noise, so
// both codecs do realistic work.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "image_codec/decode.hpp"
#include "vorla_framework/asset/download.hpp"

namespace {

namespace img = image_codec;
namespace dl = vorla_framework::asset::download;

constexpr uint32_t W = 1920, H = 1080;

std::vector<uint8_t> picture_rgba() {
  std::vector<uint8_t> px(size_t(W) * H * 4);
  std::mt19937 rng(3);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = &px[(size_t(y) * W + x) * 4];
      const int n = int(rng() % 9) - 4;
      p[0] = uint8_t(std::clamp(int(x * 255 / W) + n, 0, 255));
      p[1] = uint8_t(std::clamp(int(y * 255 / H) + n, 0, 255));
      p[2] = uint8_t(std::clamp(int((x + y) % 256) + n, 0, 255));
      p[3] = 255;
    }
  }
  return px;
}

const std::vector<uint8_t>& png_file() {
  static const std::vector<uint8_t> out = [] {
    const std::vector<uint8_t> px = picture_rgba();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (size_t i = 0; i < size_t(W) * H; ++i) std::memcpy(&rgb[i * 3], &px[i * 4], 3);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<uint8_t> buf(size);
    png_image_write_to_memory(&image, buf.data(), &size, 0, rgb.data(), 0, nullptr);
    buf.resize(size);
    return buf;
  }();
  return out;
}

const std::vector<uint8_t>& jpeg_file() {
  static const std::vector<uint8_t> out = [] {
    const std::vector<uint8_t> px = picture_rgba();
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = W;
    c.image_height = H;
    c.input_components = 4;
    c.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < H) {
      JSAMPROW row = const_cast<uint8_t*>(&px[size_t(c.next_scanline) * W * 4]);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> buf(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return buf;
  }();
  return out;
}

void BM_bare_libpng_rgba(benchmark::State& state) {
  const auto& file = png_file();
  std::vector<uint8_t> out(size_t(W) * H * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_decode_pixels_png(benchmark::State& state) {
  const auto& file = png_file();
  for (auto _ : state) benchmark::DoNotOptimize(img::decode_pixels(file));
}

void BM_bare_libjpeg_rgba(benchmark::State& state) {
  const auto& file = jpeg_file();
  std::vector<uint8_t> out(size_t(W) * H * 4);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &out[size_t(d.output_scanline) * W * 4];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_decode_pixels_jpeg(benchmark::State& state) {
  const auto& file = jpeg_file();
  for (auto _ : state) benchmark::DoNotOptimize(img::decode_pixels(file));
}

void BM_mip_chain_1920x1080(benchmark::State& state) {
  const std::vector<uint8_t> px = picture_rgba();
  for (auto _ : state) benchmark::DoNotOptimize(img::build_mip_chain(W, H, px));
}

void BM_mip_chain_1919x1079(benchmark::State& state) {
  const std::vector<uint8_t> full = picture_rgba();
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < H - 1; ++y) {
    const auto row = full.begin() + std::ptrdiff_t(y) * W * 4;
    px.insert(px.end(), row, row + std::ptrdiff_t(W - 1) * 4);
  }
  for (auto _ : state) benchmark::DoNotOptimize(img::build_mip_chain(W - 1, H - 1, px));
}

void BM_decode_image_png_with_mips(benchmark::State& state) {
  const auto& file = png_file();
  for (auto _ : state) benchmark::DoNotOptimize(img::decode_image(file));
}

std::vector<std::string> cache_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 512; ++i) keys.push_back("https://media.example.com/previews/" + std::to_string(i) + ".gif");
  return keys;
}

void BM_unordered_map_find_512(benchmark::State& state) {
  const auto keys = cache_keys();
  std::unordered_map<std::string, vorla_framework::asset::SharedBytes> map;
  for (const auto& k : keys) map.emplace(k, vorla_framework::asset::make_shared_bytes({1, 2, 3}));
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(keys[i]);
    vorla_framework::asset::SharedBytes b = it->second;  // a reference out, as the cache hands one
    benchmark::DoNotOptimize(b);
    i = (i + 1) % keys.size();
  }
}

// The most recently used key sits at the newest end: every lookup scans
// all 512 entries, the scan's worst case.
void BM_download_cache_hit_512_worst(benchmark::State& state) {
  const auto keys = cache_keys();
  dl::DownloadCache cache;
  for (const auto& k : keys) cache.complete(k, vorla_framework::asset::make_shared_bytes({1, 2, 3}));
  for (auto _ : state) benchmark::DoNotOptimize(cache.get(keys.back()));
}

// Uniformly random keys: on average half the entries are scanned.
void BM_download_cache_hit_512_random(benchmark::State& state) {
  const auto keys = cache_keys();
  dl::DownloadCache cache;
  for (const auto& k : keys) cache.complete(k, vorla_framework::asset::make_shared_bytes({1, 2, 3}));
  std::vector<size_t> order(4096);
  std::mt19937 rng(5);
  for (auto& o : order) o = rng() % keys.size();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.get(keys[order[i]]));
    i = (i + 1) % order.size();
  }
}

BENCHMARK(BM_bare_libpng_rgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_pixels_png)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_libjpeg_rgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_pixels_jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mip_chain_1920x1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mip_chain_1919x1079)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_image_png_with_mips)->Unit(benchmark::kMillisecond);
// A baseline grey JPEG header declaring 16384 x 8192 with 40 bytes of scan
// data: its data cannot hold its size.
std::vector<uint8_t> jpeg_declaring_16384x8192() {
  std::vector<uint8_t> b = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
  b.insert(b.end(), 64, 1);
  const uint8_t sof[] = {0xff, 0xc0, 0x00, 0x0b, 8, 0x20, 0x00, 0x40, 0x00, 1, 1, 0x11, 0};
  b.insert(b.end(), std::begin(sof), std::end(sof));
  for (uint8_t table : {uint8_t(0x00), uint8_t(0x10)}) {
    const uint8_t dht[] = {0xff, 0xc4, 0x00, 0x14, table, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    b.insert(b.end(), std::begin(dht), std::end(dht));
  }
  const uint8_t sos[] = {0xff, 0xda, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0};
  b.insert(b.end(), std::begin(sos), std::end(sos));
  b.insert(b.end(), 40, 0);
  b.push_back(0xff);
  b.push_back(0xd9);
  return b;
}

void BM_refuse_jpeg_declaring_16384x8192(benchmark::State& state) {
  const std::vector<uint8_t> file = jpeg_declaring_16384x8192();
  for (auto _ : state) benchmark::DoNotOptimize(img::decode_image(file));
}

BENCHMARK(BM_refuse_jpeg_declaring_16384x8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_unordered_map_find_512);
BENCHMARK(BM_download_cache_hit_512_worst);
BENCHMARK(BM_download_cache_hit_512_random);

}  // namespace

BENCHMARK_MAIN();
