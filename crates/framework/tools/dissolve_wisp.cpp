// Draws the dissolve's particle texture, a soft wisp of smoke on black, and
// writes it as the bytes of a 512 x 512 RGB PNG picture into a C++ source
// file for the framework to embed. The picture depends on nothing but this
// code, so every build embeds the same bytes.
//
// Usage: vorla_dissolve_wisp <output.cpp>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int SIDE = 512;
constexpr double PI = 3.14159265358979323846;

double smoothstep(double a, double b, double x) {
  const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Value noise over integer lattice points with an integer hash.
double lattice(int x, int y) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return double(h >> 8) / 16777216.0;
}

double noise(double x, double y) {
  const double ix = std::floor(x), iy = std::floor(y);
  const double fx = x - ix, fy = y - iy;
  const double ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
  const int qx = int(ix), qy = int(iy);
  const double top = lattice(qx, qy) + (lattice(qx + 1, qy) - lattice(qx, qy)) * ux;
  const double bottom = lattice(qx, qy + 1) + (lattice(qx + 1, qy + 1) - lattice(qx, qy + 1)) * ux;
  return top + (bottom - top) * uy;
}

double fbm(double x, double y) {
  return 0.5 * noise(x, y) + 0.3 * noise(2.1 * x + 5.2, 2.1 * y + 1.3) + 0.2 * noise(4.3 * x + 9.7, 4.3 * y + 3.1);
}

// Brightness at (u, v) in [-1, 1]²: Gaussian puffs along a curling stroke,
// a brighter core, broken up by noise and faded out well before the border
// so that a rotated quad never shows an edge.
double wisp(double u, double v) {
  constexpr int PUFFS = 48;
  double stroke = 0;
  for (int i = 0; i < PUFFS; ++i) {
    const double t = (i + 0.5) / PUFFS;
    const double cx = -0.55 + 1.1 * t;
    const double cy = 0.22 * std::sin(3.4 * t + 0.5) - 0.08 + 0.1 * std::sin(9.0 * t);
    const double sigma = 0.035 + 0.085 * std::sin(PI * t);
    const double weight = std::pow(std::sin(PI * t), 1.5);
    const double dx = u - cx, dy = v - cy;
    stroke += weight * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
  }
  stroke *= 0.06;
  const double r = std::sqrt(u * u + v * v);
  const double core = 0.6 * std::exp(-r * r / 0.02);
  const double grain = 0.3 + 0.7 * fbm(u * 7.0 + 11.0, v * 7.0 + 7.0);
  const double window = 1 - smoothstep(0.7, 0.95, r);
  // A soft shoulder instead of a hard clip where the puffs pile up.
  return 1 - std::exp(-1.8 * (stroke * grain + core) * window);
}

void append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void flush(png_structp) {}

// The RGB rows encoded as PNG, or nothing when libpng fails.
std::vector<uint8_t> encode(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(SIDE);
  for (int y = 0; y < SIDE; ++y) rows[size_t(y)] = const_cast<png_bytep>(&rgb[size_t(y) * SIDE * 3]);
  volatile bool ok = false;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &out, append, flush);
    png_set_IHDR(png, info, SIDE, SIDE, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!ok) out.clear();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> rgb(size_t{SIDE} * SIDE * 3);
  for (int y = 0; y < SIDE; ++y) {
    for (int x = 0; x < SIDE; ++x) {
      const double u = (x + 0.5) / SIDE * 2 - 1, v = (y + 0.5) / SIDE * 2 - 1;
      const double value = wisp(u, v);
      // A faint warm tint in the thin parts; the shader reads the largest
      // channel as the wisp's energy.
      const double tint = 1 - 0.08 * (1 - value);
      uint8_t* p = &rgb[(size_t(y) * SIDE + size_t(x)) * 3];
      p[0] = uint8_t(std::lround(255 * value));
      p[1] = uint8_t(std::lround(255 * value * tint));
      p[2] = uint8_t(std::lround(255 * value * tint * tint));
    }
  }
  const std::vector<uint8_t> png = encode(rgb);
  if (png.empty()) {
    std::fprintf(stderr, "%s: the wisp picture did not encode\n", argv[0]);
    return 1;
  }

  std::string text =
      "// Written by vorla_dissolve_wisp at build time: the dissolve's particle\n"
      "// texture as PNG bytes.\n"
      "#include \"motion/dissolve_wisp.hpp\"\n\n"
      "namespace vorla_framework::motion::detail {\n\n"
      "namespace {\n"
      "constexpr uint8_t BYTES[] = {";
  for (size_t i = 0; i < png.size(); ++i) {
    if (i % 20 == 0) text += "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", png[i]);
    text += hex;
  }
  text +=
      "\n};\n"
      "}  // namespace\n\n"
      "std::span<const uint8_t> dissolve_wisp_png() { return BYTES; }\n\n"
      "}  // namespace vorla_framework::motion::detail\n";

  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
