#pragma once
// The mesh arenas: five shared GPU buffers that hold every mesh the frame
// draws. A mesh owns one contiguous vertex range (the same elements in the
// vertex, normal, tangent and lightmap-UV arenas) and one contiguous index
// range, so every mesh draw binds the same buffers and differs only in its
// base vertex, first index and index count.
//
// Arenas only grow, to the smallest power of two that holds the highest
// range end; a grown arena keeps its old contents through a GPU copy that
// is submitted at once (encoder "reactive-mesh-arena-grow"), before any
// data written afterwards. Render thread, under the GPU state's lock.

#include <cstdint>
#include <map>

#include "base/result.hpp"
#include "gpu/device.hpp"
#include "reactive_render/gpu/range_allocator.hpp"
#include "reactive_render/plan/extracted_assets.hpp"
#include "reactive_render/plan/resources.hpp"

namespace reactive_render::gpu {

// A shared GPU buffer and its capacity in records.
struct SharedBuffer {
  ::gpu::BufferHandle buffer;
  uint64_t capacity = 0;
};

// Bytes per element of each arena.
inline constexpr uint64_t MESH_VERTEX_BYTES = 36, MESH_NORMAL_BYTES = 12, MESH_TANGENT_BYTES = 16,
                          MESH_LIGHTMAP_UV_BYTES = 8, MESH_INDEX_BYTES = 4;

// Where one uploaded mesh lives.
struct MeshAllocation {
  uint32_t topology = 3;  // 0 points, 1 lines, 2 line strip, 3 triangles, 4 triangle strip
  int32_t base_vertex = 0;
  uint32_t vertex_count = 0;
  uint32_t first_index = 0;
  uint32_t index_count = 0;
  // The largest red, green or blue of its vertex colours (infinity when a
  // vertex has none or one is not a number).
  float brightest_color = 0;
  // The box of its positions (empty for no vertex; not finite when a
  // position is not).
  plan::Vec3 low{}, high{};
  // Two triangles over the whole box, flat in z, every vertex colour's
  // alpha one: the mesh covers its box and nothing else.
  bool fills_box = false;
  friend bool operator==(const MeshAllocation&, const MeshAllocation&) = default;
};

struct MeshArenas {
  SharedBuffer vertex, normal, tangent, lightmap_uv, index;  // capacities in elements
  GpuRangeAllocator vertex_ranges, index_ranges;
  std::map<plan::AssetKey, MeshAllocation> allocations;
};

// The five arenas at start-up size: 1024 vertices, 2048 indices.
base::Result<MeshArenas, std::string> create_mesh_arenas(::gpu::Device& device);

struct MeshUploadReport {
  uint32_t grow_submissions = 0;  // "reactive-mesh-arena-grow" encoders submitted
  uint32_t meshes_written = 0;
};

// Applies the write plan's mesh writes, removals and attribute streams.
// Meshes the plan lists but `meshes` lacks are skipped. Stops the program
// when a base vertex reaches 2^31 or a first index 2^32.
base::Result<MeshUploadReport, std::string> upload_meshes(::gpu::Device& device, MeshArenas& arenas,
                                                          const plan::GpuWritePlan& plan,
                                                          const plan::ExtractedMeshAssets* meshes);

}  // namespace reactive_render::gpu
