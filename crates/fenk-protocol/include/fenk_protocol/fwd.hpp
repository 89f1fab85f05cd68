#pragma once
// Forward declarations for headers that only pass records around.

#include <cstdint>

namespace fenk_protocol {
class ServiceErrorCode;
struct RecordInfo;
}  // namespace fenk_protocol

namespace fenk_protocol::entity::primitives {
using Byte = std::uint8_t;
class SharedBytes;
struct Tag;
namespace view {
class RecordView;
struct ReaderSpec;
}  // namespace view
using view::RecordView;
namespace snowflake {
class SnowflakeId;
}
using snowflake::SnowflakeId;
}  // namespace fenk_protocol::entity::primitives

namespace fenk_protocol::entity::relay::media {
class Media;
}
