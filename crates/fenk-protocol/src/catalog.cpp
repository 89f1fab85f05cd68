#include "fenk_protocol/catalog.hpp"

#include <algorithm>
#include <array>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"

namespace fenk_protocol {

namespace {

template <class T>
constexpr RecordInfo info(std::string_view module) {
  return RecordInfo{
      T::TYPE_NAME,
      module,
      T::TAG,
      T::SIZE,
      T::KIND,
      &T::reader_spec,
      +[] { return T::zeroed().view(); },
      +[](std::span<const std::uint8_t> bytes) { return T::parse(bytes).ok(); },
  };
}

#undef FENK_REQUEST
#undef FENK_RECORD
#undef FENK_LIST
#undef FENK_DECLARED
#define FENK_INFO(NS, NAME) info<::fenk_protocol::entity::NS::NAME>(#NS),
#define FENK_REQUEST(NS, NAME, ...) FENK_INFO(NS, NAME)
#define FENK_RECORD(NS, NAME, ...) FENK_INFO(NS, NAME)
#define FENK_LIST(NS, NAME, ...) FENK_INFO(NS, NAME)
#define FENK_DECLARED(NS, NAME) FENK_INFO(NS, NAME)

const RecordInfo kRecords[] = {
#include "fenk_protocol/entity/records/state.def"
#include "fenk_protocol/entity/records/account.def"
#include "fenk_protocol/entity/records/auth.def"
#include "fenk_protocol/entity/records/server.def"
#include "fenk_protocol/entity/records/conversation.def"
#include "fenk_protocol/entity/records/call.def"
#include "fenk_protocol/entity/records/wallet.def"
};

}  // namespace

std::span<const RecordInfo> all_records() { return kRecords; }

const RecordInfo* find_record(std::uint32_t tag) noexcept {
  for (const auto& r : kRecords) {
    if (r.tag == tag) return &r;
  }
  return nullptr;
}

}  // namespace fenk_protocol
