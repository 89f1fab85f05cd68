/*
 * Replays results a test has queued beforehand: each output request takes the front entry, and an
 * empty queue reports that more input is needed. Inputs and outputs are not linked, so accepting a
 * sample never makes an output appear. The public fields are set before the code under test runs
 * and read afterwards. The asynchronous variant adds a second queue, of events, which is
 * independent of the outputs, so a test has to script the two to agree.
 */
#pragma once
// A scripted transform for the encoder and decoder frame paths: records the
// messages, inputs and codec properties it receives and answers
// ProcessOutput from a script.

#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "platform/media/transform.hpp"

namespace media_test {

namespace pm = ::platform::media;

struct ScriptedOutput {
  pm::HResult result = pm::S_OK;
  std::vector<std::uint8_t> bytes;   // written into the sample on success
  std::int64_t time = 0;
  std::optional<std::int64_t> duration;
  bool no_sample = false;            // success without a sample
};

class FakeTransform : public pm::Transform, public pm::CodecApi {
 public:
  std::vector<pm::Message> messages;
  std::vector<std::shared_ptr<pm::Sample>> inputs;
  std::vector<std::pair<pm::CodecProperty, std::uint32_t>> properties;
  std::deque<ScriptedOutput> outputs;
  // A message without an entry here succeeds; it is recorded in either case.
  std::map<pm::Message, pm::HResult> message_results;
  pm::HResult input_result = pm::S_OK;
  bool has_codec_api = true;
  pm::HResult property_result = pm::S_OK;
  std::uint32_t stream_flags = 0;
  int stream_info_calls = 0;

  pm::HResult set_input_type(std::uint32_t, const pm::MediaType&) override { return pm::S_OK; }
  pm::HResult set_output_type(std::uint32_t, const pm::MediaType&) override { return pm::S_OK; }
  pm::HResult get_output_available_type(std::uint32_t, std::uint32_t, pm::MediaType&) override {
    return pm::MF_E_NO_MORE_TYPES;
  }
  pm::HResult get_output_stream_info(std::uint32_t, pm::OutputStreamInfo& out) override {
    ++stream_info_calls;
    out = {};
    out.flags = stream_flags;
    return pm::S_OK;
  }
  pm::HResult process_message(pm::Message m, std::uintptr_t) override {
    messages.push_back(m);
    const auto it = message_results.find(m);
    return it == message_results.end() ? pm::S_OK : it->second;
  }
  pm::HResult process_input(std::uint32_t, const std::shared_ptr<pm::Sample>& s, std::uint32_t) override {
    // A refused sample is not recorded, so inputs holds accepted samples only, unlike messages and
    // properties, which are logged even when the scripted result is a failure.
    if (pm::failed(input_result)) return input_result;
    inputs.push_back(s);
    return pm::S_OK;
  }
  pm::HResult process_output(std::uint32_t, pm::OutputDataBuffer& out) override {
    if (outputs.empty()) return pm::MF_E_TRANSFORM_NEED_MORE_INPUT;
    auto o = std::move(outputs.front());
    // Popped before the result is looked at, so a scripted failure is used up by one call and the
    // next call sees the following entry.
    outputs.pop_front();
    if (pm::failed(o.result)) return o.result;
    if (o.no_sample) {
      out.sample.reset();
      return pm::S_OK;
    }
    // A sample supplied by the caller is reused and its first buffer overwritten; otherwise both
    // are created here.
    if (!out.sample) out.sample = std::make_shared<pm::Sample>();
    auto b = out.sample->buffer(0);
    if (!b) {
      b = std::make_shared<pm::MediaBuffer>(o.bytes.size());
      out.sample->add_buffer(b);
    }
    b->assign(o.bytes);
    // Without this, a reused sample would keep its earlier duration when the entry has none.
    out.sample->clear_times();
    out.sample->set_time(o.time);
    if (o.duration) out.sample->set_duration(*o.duration);
    return pm::S_OK;
  }
  pm::CodecApi* codec_api() override { return has_codec_api ? this : nullptr; }
  pm::HResult set_value(pm::CodecProperty p, const pm::PropertyValue& v) override {
    // Booleans are stored as 0 or 1, so tests compare a single integer type.
    properties.emplace_back(p, v.kind == pm::PropertyValue::Kind::Bool ? std::uint32_t(v.boolean) : v.u32);
    return property_result;
  }
};

// An asynchronous transform whose event queue is scripted.
class FakeAsyncTransform : public FakeTransform, public pm::EventGenerator {
 public:
  std::deque<pm::EventType> events;
  pm::EventGenerator* event_generator() override { return this; }
  pm::HResult get_event(std::uint32_t flags, std::chrono::milliseconds timeout, pm::EventType& out) override {
    if (events.empty()) {
      if (flags & pm::EVENT_FLAG_NO_WAIT) return pm::MF_E_NO_EVENTS_AVAILABLE;
      (void)timeout;  // a scripted queue that is empty never fills: time out at once
      return pm::HR_TIMEOUT;
    }
    out = events.front();
    events.pop_front();
    return pm::S_OK;
  }
};

}  // namespace media_test
