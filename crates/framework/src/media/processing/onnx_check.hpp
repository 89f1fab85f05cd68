#pragma once
// A check of an ONNX model's stored tensors before an inference engine sees
// the file. OpenCV's importer copies a tensor's data by the element count its
// dims give, not by the length the file holds, so a damaged or hostile file
// reads past its buffers there; this reads the protobuf itself and refuses
// such a file first.
//
// Contract:
// - Reads the protobuf wire format (varint, 64-bit, length-delimited and
//   32-bit fields; groups are refused) with every length checked against its
//   enclosing message, so no input reads out of bounds. Unknown fields are
//   skipped, as protobuf does.
// - Checks every tensor the importer copies: the graph's initializers and the
//   tensors of node attributes (Constant values), in subgraphs too (nested at
//   most 32 deep). Repeated occurrences of a tensor merge as protobuf merges
//   them (dims add up, the last raw_data and data_type win).
// - A tensor passes when its data type is one of FLOAT..BFLOAT16 (1-16), no
//   dimension is negative, its element count is at most 2^28 (no dimension
//   above that either), and each data source present matches the count:
//   raw_data in bytes (element size x count; never for strings), and the typed
//   field of its type in values (two per element for complex types). A tensor
//   with no data at all must have no elements.
// - It does not check the graph's structure, operators or shapes: the engine
//   refuses what it cannot run.
// Thread: none inside.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace vorla_framework::media::processing::onnx {

// Errors: "malformed protobuf at byte {}", "graphs nested deeper than 32",
// and per tensor "{initializer|attribute tensor} '{name}': {reason}".
base::Result<void, std::string> check_tensors(std::span<const std::uint8_t> model);

}  // namespace vorla_framework::media::processing::onnx
