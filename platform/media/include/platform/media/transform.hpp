#pragma once
// Transforms: one codec behind set-input-type / set-output-type /
// process-input / process-output, with messages, codec properties and, for
// asynchronous transforms, an event queue. Enumeration by category finds the
// software transforms here; hardware enumeration finds none on this platform.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/types.hpp"

namespace platform::media {

enum class Message : std::uint32_t {
  CommandFlush = 0,
  CommandDrain = 1,
  SetD3DManager = 2,
  NotifyBeginStreaming = 0x10000000,
  NotifyEndStreaming = 0x10000001,
  NotifyEndOfStream = 0x10000002,
  NotifyStartOfStream = 0x10000003,
};

inline constexpr std::uint32_t OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100;

struct OutputStreamInfo {
  std::uint32_t flags = 0;
  std::uint32_t cb_size = 0;
  std::uint32_t alignment = 0;
};

struct OutputDataBuffer {
  std::uint32_t stream_id = 0;
  std::shared_ptr<Sample> sample;  // lent by the caller, or set by a transform that provides samples
  std::uint32_t status = 0;
};

// Codec properties set through the codec API.
enum class CodecProperty : std::uint32_t {
  RateControlMode,     // u32: 0 CBR, 1 peak-constrained VBR, 3 quality
  GopSize,             // u32
  LowLatencyMode,      // bool
  DefaultBPictureCount,
  TemporalLayerCount,
  BufferSize,          // u32 bits
  MinQp,
  MaxQp,
  MeanBitRate,         // u32 bits per second
};

struct PropertyValue {
  enum class Kind { U32, Bool } kind = Kind::U32;
  std::uint32_t u32 = 0;
  bool boolean = false;
  static PropertyValue of_u32(std::uint32_t v) { return {Kind::U32, v, false}; }
  static PropertyValue of_bool(bool v) { return {Kind::Bool, 0, v}; }
};

class CodecApi {
 public:
  virtual ~CodecApi() = default;
  virtual HResult set_value(CodecProperty property, const PropertyValue& value) = 0;
};

enum class EventType : std::uint32_t { NeedInput = 601, HaveOutput = 602, DrainComplete = 603, Other = 0 };

class EventGenerator {
 public:
  virtual ~EventGenerator() = default;
  // NO_WAIT (1) returns MF_E_NO_EVENTS_AVAILABLE when the queue is empty;
  // otherwise waits at most `timeout` and returns HR_TIMEOUT when it ran out.
  virtual HResult get_event(std::uint32_t flags, std::chrono::milliseconds timeout, EventType& out) = 0;
};
inline constexpr std::uint32_t EVENT_FLAG_NO_WAIT = 1;

class Transform {
 public:
  virtual ~Transform() = default;
  // Null when the transform has no attribute store.
  virtual AttributeStore* attributes() { return nullptr; }
  virtual HResult set_input_type(std::uint32_t stream, const MediaType& type) = 0;
  virtual HResult set_output_type(std::uint32_t stream, const MediaType& type) = 0;
  virtual HResult get_output_available_type(std::uint32_t stream, std::uint32_t index, MediaType& out) = 0;
  virtual HResult get_output_stream_info(std::uint32_t stream, OutputStreamInfo& out) = 0;
  virtual HResult process_message(Message message, std::uintptr_t param) = 0;
  virtual HResult process_input(std::uint32_t stream, const std::shared_ptr<Sample>& sample, std::uint32_t flags) = 0;
  virtual HResult process_output(std::uint32_t flags, OutputDataBuffer& buffer) = 0;
  // Null when the transform does not offer the interface.
  virtual CodecApi* codec_api() { return nullptr; }
  virtual EventGenerator* event_generator() { return nullptr; }
};

// Enumeration flags.
inline constexpr std::uint32_t ENUM_FLAG_SYNCMFT = 0x01;
inline constexpr std::uint32_t ENUM_FLAG_ASYNCMFT = 0x02;
inline constexpr std::uint32_t ENUM_FLAG_HARDWARE = 0x04;
inline constexpr std::uint32_t ENUM_FLAG_SORTANDFILTER = 0x40;

struct RegisterTypeInfo {
  Guid major;
  Guid subtype;
};

// One enumerated transform, not yet activated.
class Activate {
 public:
  virtual ~Activate() = default;
  virtual const AttributeStore& attributes() const = 0;
  virtual HResult activate(std::unique_ptr<Transform>& out) = 0;
};

// Transforms of `category` matching the filters, best first. Hardware
// transforms (ENUM_FLAG_HARDWARE) are never found on this platform.
HResult enum_ex(const Guid& category, std::uint32_t flags, const RegisterTypeInfo* input,
                const RegisterTypeInfo* output, std::vector<std::unique_ptr<Activate>>& out);
// The same restricted to one graphics adapter; none on this platform.
HResult enum2(const Guid& category, std::uint32_t flags, const RegisterTypeInfo* input,
              const RegisterTypeInfo* output, std::uint64_t adapter_luid,
              std::vector<std::unique_ptr<Activate>>& out);

// Counted start-up of the layer; each successful start is balanced by one
// shutdown.
HResult startup();
HResult shutdown();
int startup_count();

// Test hook: while set, `startup` fails with this code.
void set_startup_failure(std::optional<HResult> code);
// Test hook: while set, enumeration finds no transform that takes or makes
// this subtype, as on a machine without that codec.
void set_hidden_subtype(std::optional<Guid> subtype);

}  // namespace platform::media
