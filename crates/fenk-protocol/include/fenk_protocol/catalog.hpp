#pragma once
// The catalogue of every fixed-layout record type: name, tag, image size,
// kind, its reader and a builder of its default (or all-zero) image. Built
// from the same record rows as the types themselves, so that a type cannot
// be missing from it. Used by the table-driven tests, the fuzz targets and
// diagnostics (naming a tag in a log line).

#include <cstdint>
#include <span>
#include <string_view>

#include "fenk_protocol/entity/primitives/layout.hpp"

namespace fenk_protocol {

struct RecordInfo {
  std::string_view name;       // "ServerStatsGetRequest"
  std::string_view module;     // "events::server::stats::get"
  std::uint32_t tag;
  std::size_t size;            // image size (minimum accepted length)
  entity::primitives::layout::Kind kind;
  const entity::primitives::view::ReaderSpec& (*reader_spec)();
  // The type's default record (requests: every argument zero, id 0).
  entity::primitives::RecordView (*make_default)();
  // True when the type's own reader accepts `bytes`.
  bool (*reads)(std::span<const std::uint8_t> bytes);
};

std::span<const RecordInfo> all_records();
// The type with this tag, or nullptr.
const RecordInfo* find_record(std::uint32_t tag) noexcept;

}  // namespace fenk_protocol
