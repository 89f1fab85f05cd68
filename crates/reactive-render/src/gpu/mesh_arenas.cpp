/*
 * Keeps the geometry of many meshes in shared GPU buffers, so that a mesh is a vertex range plus
 * an index range and not a set of buffers of its own. For each frame plan, geometry is placed and
 * written first, then removed meshes give back their ranges, and last the attribute streams are
 * written at the places recorded in arenas.allocations. That order matters: a stream upload finds
 * its offset through the allocation and is skipped when there is none. The range allocators hand
 * out positions without knowing buffer sizes, so the upload step compares them with the arena
 * capacity and grows the buffers by a GPU copy.
 */
#include "reactive_render/gpu/mesh_arenas.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "base/check.hpp"

namespace reactive_render::gpu {

namespace {

// Whether a triangle list of four vertices at the corners of its box (flat
// in z, each vertex colour's alpha one) covers that box: its two triangles
// leave out opposite corners, so they meet along a diagonal.
bool fills_its_box(const plan::ExtractedMesh& mesh, const plan::Vec3& low, const plan::Vec3& high) {
  // Colours may outnumber the vertices but not fall short, since the loop below reads colors[k]
  // for all four.
  if (mesh.topology != 3 || mesh.positions.size() != 4 || mesh.indices.size() != 6 || mesh.colors.size() < 4) {
    return false;
  }
  if (!(low.x < high.x && low.y < high.y && low.z == high.z)) return false;
  uint32_t corners = 0;  // bit (2y + x) per vertex, x and y 1 at the box's high side
  std::array<uint32_t, 4> corner_of{};
  for (size_t k = 0; k < 4; ++k) {
    const auto& p = mesh.positions[k];
    const bool hx = p[0] == high.x, hy = p[1] == high.y;
    // A coordinate must equal one side exactly. A NaN equals neither side, so it ends here as
    // well.
    if ((!hx && p[0] != low.x) || (!hy && p[1] != low.y) || mesh.colors[k][3] != 1.0F) return false;
    corner_of[k] = (hy ? 2u : 0u) | (hx ? 1u : 0u);
    corners |= 1u << corner_of[k];
  }
  // Two vertices on the same corner leave another corner's bit clear, for example 0b0111 when
  // corner 3 is missing.
  if (corners != 0xF) return false;
  std::array<uint32_t, 2> left_out{};
  for (size_t t = 0; t < 2; ++t) {
    uint32_t used = 0;
    for (size_t k = 0; k < 3; ++k) {
      const uint32_t index = mesh.indices[t * 3 + k];
      if (index >= 4) return false;
      used |= 1u << corner_of[index];
    }
    // Fewer than three bits means the triangle repeats a corner and has no area.
    if (std::popcount(used) != 3) return false;
    left_out[t] = static_cast<uint32_t>(std::countr_zero(~used & 0xFu));
  }
  // Opposite corners differ in both bits: 0 and 3, or 1 and 2. With vertices at corners 0, 1, 2, 3
  // and indices 0 1 2, 2 1 3, the masks are 0b0111 and 0b1110, the corners left out are 3 and 0,
  // and 3 ^ 0 is 3. Triangles 0 1 2 and 0 1 3 leave out 3 and 2, which gives 1: they overlap and
  // leave part of the box bare.
  return (left_out[0] ^ left_out[1]) == 3u;
}


namespace usage = ::gpu::buffer_usage;
// COPY_SRC is needed because grow() reads the old buffer as a copy source; COPY_DST serves both
// that copy and the plain writes.
constexpr uint32_t VERTEX_USAGE = usage::VERTEX | usage::COPY_DST | usage::COPY_SRC;
constexpr uint32_t INDEX_USAGE = usage::INDEX | usage::COPY_DST | usage::COPY_SRC;

// Describes one arena by a pointer to its MeshArenas member, so creating and growing run the same
// code for each of them. min_bytes is a floor on the buffer size for small capacities.
struct ArenaSpec {
  SharedBuffer MeshArenas::*member;
  const char* label;
  uint64_t element_bytes;
  uint64_t min_bytes;
  uint32_t usage;
};

// These arenas are all indexed by the same vertex number, so they must keep equal capacities and
// grow together. One base_vertex then addresses a mesh in each of them.
constexpr ArenaSpec VERTEX_ARENAS[] = {
    {&MeshArenas::vertex, "reactive-mesh-vertex-arena", MESH_VERTEX_BYTES, 0, VERTEX_USAGE},
    {&MeshArenas::normal, "reactive-mesh-normal-arena", MESH_NORMAL_BYTES, 0, VERTEX_USAGE},
    {&MeshArenas::tangent, "reactive-mesh-tangent-arena", MESH_TANGENT_BYTES, 16, VERTEX_USAGE},
    {&MeshArenas::lightmap_uv, "reactive-mesh-lightmap-uv-arena", MESH_LIGHTMAP_UV_BYTES, 8, VERTEX_USAGE},
};
constexpr ArenaSpec INDEX_ARENA = {&MeshArenas::index, "reactive-mesh-index-arena", MESH_INDEX_BYTES, 0,
                                   INDEX_USAGE};

// At capacity 0 the tangent arena still gets 16 bytes and the index arena 4.
uint64_t arena_bytes(const ArenaSpec& spec, uint64_t capacity) {
  // Buffers are never empty and keep the copy alignment of 4 bytes.
  return std::max({spec.element_bytes * capacity, spec.min_bytes, uint64_t{4}});
}

base::Result<::gpu::BufferHandle, std::string> make_arena(::gpu::Device& device, const ArenaSpec& spec,
                                                          uint64_t capacity) {
  auto buffer = device.create_buffer({spec.label, arena_bytes(spec, capacity), spec.usage});
  if (!buffer) return base::Err{std::string(spec.label) + ": " + buffer.error().message};
  return *buffer;
}

// Replaces the arena with one of `capacity` elements, copying the old
// contents on the GPU.
base::Result<void, std::string> grow(::gpu::Device& device, ::gpu::CommandEncoder& encoder, MeshArenas& arenas,
                                     const ArenaSpec& spec, uint64_t capacity,
                                     std::vector<::gpu::BufferHandle>& replaced) {
  SharedBuffer& arena = arenas.*spec.member;
  auto fresh = make_arena(device, spec, capacity);
  if (!fresh) return base::Err{fresh.error()};
  // An arena of capacity 0 has no elements worth keeping. Otherwise the whole old capacity is
  // copied to offset 0, so existing allocations keep their positions.
  if (arena.capacity != 0) {
    encoder.copy_buffer_to_buffer(arena.buffer, 0, *fresh, 0, arena.capacity * spec.element_bytes);
  }
  // Released once the copy is submitted.
  if (arena.buffer) replaced.push_back(arena.buffer);
  // Assigned only after the copy is recorded and the old handle is saved, since both read the old
  // value.
  arena = {*fresh, capacity};
  return {};
}

// Rounds up to a power of two so that repeated small additions don't copy the arena each time: an
// end of 1500 gives 2048, and 2048 stays 2048. Ends 0 and 1 both give 1.
uint64_t grown_capacity(uint64_t end) { return end < 2 ? 1 : std::bit_ceil(end); }

// Views at most `count` elements and fewer when the vector is shorter, so the caller neither reads
// past the vector nor writes past the mesh's range.
template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& v, size_t count) {
  return std::as_bytes(std::span(v.data(), std::min(count, v.size())));
}

base::Result<void, std::string> write(::gpu::Device& device, ::gpu::BufferHandle buffer, uint64_t offset,
                                      std::span<const std::byte> data) {
  // A mesh without vertices or indices, or with an absent stream, counts as written without
  // touching the device.
  if (data.empty()) return {};
  auto written = device.write_buffer(buffer, offset, data);
  if (!written) return base::Err{written.error().message};
  return {};
}

const plan::ExtractedMesh* find_mesh(const plan::ExtractedMeshAssets* meshes, const plan::AssetKey& id) {
  if (meshes == nullptr) return nullptr;
  auto it = meshes->meshes.find(id);
  return it == meshes->meshes.end() ? nullptr : &it->second;
}

// Gives both ranges back but leaves the entry in arenas.allocations; the caller has to overwrite
// or erase it, or the same ranges could be freed twice. Empty ranges are ignored by free().
void release(MeshArenas& arenas, const MeshAllocation& a) {
  const auto base = static_cast<uint64_t>(a.base_vertex);
  arenas.vertex_ranges.free({base, base + a.vertex_count});
  arenas.index_ranges.free({a.first_index, uint64_t{a.first_index} + a.index_count});
}

}  // namespace

// The vertex arenas all start at 1024 elements. upload_meshes() relies on this equality, because
// it tests only arenas.vertex.capacity before growing the whole group.
base::Result<MeshArenas, std::string> create_mesh_arenas(::gpu::Device& device) {
  MeshArenas arenas;
  for (const ArenaSpec& spec : VERTEX_ARENAS) {
    auto buffer = make_arena(device, spec, 1024);
    if (!buffer) return base::Err{buffer.error()};
    arenas.*spec.member = {*buffer, 1024};
  }
  auto index = make_arena(device, INDEX_ARENA, 2048);
  if (!index) return base::Err{index.error()};
  arenas.index = {*index, 2048};
  return arenas;
}

base::Result<MeshUploadReport, std::string> upload_meshes(::gpu::Device& device, MeshArenas& arenas,
                                                          const plan::GpuWritePlan& plan,
                                                          const plan::ExtractedMeshAssets* meshes) {
  MeshUploadReport report;
  for (const plan::GpuAssetUpload& upload : plan.mesh_geometry_uploads) {
    const plan::ExtractedMesh* mesh = find_mesh(meshes, upload.asset);
    if (mesh == nullptr) continue;
    const auto n = static_cast<uint32_t>(mesh->positions.size());
    const auto m = static_cast<uint32_t>(mesh->indices.size());

    GpuRange vertices, indices;
    auto held = arenas.allocations.find(upload.asset);
    // With unchanged counts the mesh is rewritten in place, and its attribute streams stay valid
    // where they are. With other counts it gets new ranges, and its normals, tangents and second
    // uvs reach the new place only through the plan's stream lists.
    if (held != arenas.allocations.end() && held->second.vertex_count == n && held->second.index_count == m) {
      vertices = {static_cast<uint64_t>(held->second.base_vertex), static_cast<uint64_t>(held->second.base_vertex) + n};
      indices = {held->second.first_index, uint64_t{held->second.first_index} + m};
    } else {
      // Freed before allocating, so the new ranges may reuse the space just given up.
      if (held != arenas.allocations.end()) release(arenas, held->second);
      if (n != 0) vertices = arenas.vertex_ranges.allocate(n);
      if (m != 0) indices = arenas.index_ranges.allocate(m);
    }

    // allocate() has no upper limit, so a range may end beyond the buffer. Both arenas are tested
    // first so that one encoder and one submission can carry both copies.
    const bool grow_vertices = vertices.end > arenas.vertex.capacity;
    const bool grow_indices = indices.end > arenas.index.capacity;
    if (grow_vertices || grow_indices) {
      ::gpu::CommandEncoder encoder = device.create_command_encoder("reactive-mesh-arena-grow");
      std::vector<::gpu::BufferHandle> replaced;
      if (grow_vertices) {
        const uint64_t capacity = grown_capacity(vertices.end);
        for (const ArenaSpec& spec : VERTEX_ARENAS) {
          auto grown = grow(device, encoder, arenas, spec, capacity, replaced);
          if (!grown) return base::Err{grown.error()};
        }
      }
      if (grow_indices) {
        auto grown = grow(device, encoder, arenas, INDEX_ARENA, grown_capacity(indices.end), replaced);
        if (!grown) return base::Err{grown.error()};
      }
      // Submitted ahead of the writes below, which go to the new buffers; a copy running after
      // them would put the old bytes back over the new ones.
      auto submitted = device.submit(encoder.finish());
      // The layer keeps the driver buffers until the submitted copy is done.
      for (::gpu::BufferHandle old : replaced) device.destroy_buffer(old);
      if (!submitted) return base::Err{"reactive-mesh-arena-grow: " + submitted.error().message};
      ++report.grow_submissions;
    }

    // Interleaved position, uv and colour: as many vertices as all three
    // lists hold.
    const size_t interleaved = std::min({mesh->positions.size(), mesh->uv0.size(), mesh->colors.size()});
    std::vector<float> packed;
    // Nine floats per vertex: three for position, two for uv and four for colour.
    packed.reserve(interleaved * 9);
    // Vertices missing from the uv or colour list are never written, so their colour is unknown
    // and the brightness bound becomes infinity. Otherwise it starts at 0 and ends as the largest
    // red, green or blue value, never below 0; alpha is left out.
    float brightest = interleaved < n ? std::numeric_limits<float>::infinity() : 0.0F;
    for (size_t i = 0; i < interleaved; ++i) {
      packed.insert(packed.end(), mesh->positions[i].begin(), mesh->positions[i].end());
      packed.insert(packed.end(), mesh->uv0[i].begin(), mesh->uv0[i].end());
      packed.insert(packed.end(), mesh->colors[i].begin(), mesh->colors[i].end());
      for (size_t c = 0; c < 3; ++c) {
        const float v = mesh->colors[i][c];
        // std::max(brightest, NaN) would keep the old value and hide the NaN, so NaN is turned
        // into infinity, which later values can't lower.
        brightest = std::isnan(v) ? std::numeric_limits<float>::infinity() : std::max(brightest, v);
      }
    }
    auto v = write(device, arenas.vertex.buffer, vertices.start * MESH_VERTEX_BYTES, std::as_bytes(std::span(packed)));
    if (!v) return base::Err{v.error()};
    auto i = write(device, arenas.index.buffer, indices.start * MESH_INDEX_BYTES, bytes_of(mesh->indices, m));
    if (!i) return base::Err{i.error()};

    // The starts are narrowed to int32_t and uint32_t just below, so they have to fit before the
    // casts.
    QUON_CHECK(vertices.start < (uint64_t{1} << 31), "reactive mesh vertex arena exceeds i32 indexing");
    QUON_CHECK(indices.start < (uint64_t{1} << 32), "reactive mesh index arena exceeds u32 indexing");
    MeshAllocation& made = arenas.allocations[upload.asset];
    made = {mesh->topology, static_cast<int32_t>(vertices.start), n, static_cast<uint32_t>(indices.start), m, brightest};
    for (size_t k = 0; k < mesh->positions.size(); ++k) {
      const plan::Vec3 p{mesh->positions[k][0], mesh->positions[k][1], mesh->positions[k][2]};
      // One test covers three coordinates: a NaN or infinity in any of them makes the sum
      // non-finite. Huge finite values whose sum overflows are treated the same way.
      if (!std::isfinite(p.x + p.y + p.z)) {
        // With both corners at infinity low.x < high.x is false, so fills_its_box() rejects the
        // mesh.
        made.low = made.high = {INFINITY, INFINITY, INFINITY};
        break;
      }
      made.low = k == 0 ? p : plan::Vec3{std::min(made.low.x, p.x), std::min(made.low.y, p.y), std::min(made.low.z, p.z)};
      made.high = k == 0 ? p : plan::Vec3{std::max(made.high.x, p.x), std::max(made.high.y, p.y), std::max(made.high.z, p.z)};
    }
    made.fills_box = fills_its_box(*mesh, made.low, made.high);
    ++report.meshes_written;
  }

  // Runs after the geometry uploads, so an asset listed in both ends up removed, and space freed
  // here serves only later calls.
  for (const plan::AssetKey& id : plan.removed_meshes) {
    auto held = arenas.allocations.find(id);
    if (held == arenas.allocations.end()) continue;
    release(arenas, held->second);
    arenas.allocations.erase(held);
  }

  // Attribute streams, each cut to the mesh's vertex count so that a longer
  // stream never reaches the next mesh's range.
  auto streams = [&](const std::vector<plan::GpuAssetUpload>& list, SharedBuffer& arena, uint64_t element_bytes,
                     auto member) -> base::Result<void, std::string> {
    for (const plan::GpuAssetUpload& upload : list) {
      const plan::ExtractedMesh* mesh = find_mesh(meshes, upload.asset);
      auto held = arenas.allocations.find(upload.asset);
      if (mesh == nullptr || held == arenas.allocations.end()) continue;
      // The offset counts from the mesh's base_vertex in elements of this stream, so the position
      // matches the interleaved arena although the element sizes may differ.
      auto w = write(device, arena.buffer, static_cast<uint64_t>(held->second.base_vertex) * element_bytes,
                     bytes_of(mesh->*member, held->second.vertex_count));
      if (!w) return w;
    }
    return {};
  };
  auto normals = streams(plan.mesh_normal_uploads, arenas.normal, MESH_NORMAL_BYTES, &plan::ExtractedMesh::normals);
  if (!normals) return base::Err{normals.error()};
  auto tangents =
      streams(plan.mesh_tangent_uploads, arenas.tangent, MESH_TANGENT_BYTES, &plan::ExtractedMesh::tangents);
  if (!tangents) return base::Err{tangents.error()};
  auto uvs = streams(plan.mesh_lightmap_uv_uploads, arenas.lightmap_uv, MESH_LIGHTMAP_UV_BYTES,
                     &plan::ExtractedMesh::uv1);
  if (!uvs) return base::Err{uvs.error()};
  return report;
}

}  // namespace reactive_render::gpu
