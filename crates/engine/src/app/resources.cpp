// The small engine resources: event queue, random source, device information
// and the protocol registry's listing positions.
#include <unistd.h>

#include <climits>

#include "base/check.hpp"
#include "fenk_protocol/entity/state.hpp"
#include "quon_engine/resources/device.hpp"
#include "quon_engine/resources/protocol.hpp"
#include "quon_engine/resources/queue.hpp"
#include "quon_engine/resources/random.hpp"
#include "vorla_framework/crypto/random.hpp"

namespace quon_engine::resources {

void queue::EventQueue::push_state_updated(std::uint32_t subject_tag) {
  // The back record is the last notice made here when it holds the same
  // buffer; anything pushed or cleared since breaks the match.
  if (last_notice_ && last_subject_ == subject_tag && !records.empty() &&
      records.back().bytes().data() == last_notice_->bytes().data()) {
    records.push_back(*last_notice_);
    return;
  }
  last_notice_ = fenk_protocol::entity::state::encode_state_updated(subject_tag);
  last_subject_ = subject_tag;
  records.push_back(*last_notice_);
}

random::RandomService::RandomService(std::unique_ptr<RandomSource> source) : source_(std::move(source)) {
  QUON_CHECK(source_ != nullptr, "random service needs a source");
}

void random::SystemRandom::fill_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  auto r = vorla_framework::crypto::random_bytes(out);
  // Key material and identities are drawn here: never hand out a buffer the
  // source did not fill.
  QUON_CHECK(r.ok(), "system random source failed; refusing to continue without randomness");
}

device::DeviceInfoService::DeviceInfoService(std::unique_ptr<DeviceInfo> info) : info_(std::move(info)) {
  QUON_CHECK(info_ != nullptr, "device info service needs an implementation");
}

std::string device::SystemDeviceInfo::device_name() const {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Linux";
  return name;
}

std::string device::SystemDeviceInfo::platform_name() const { return "Linux"; }

}  // namespace quon_engine::resources
