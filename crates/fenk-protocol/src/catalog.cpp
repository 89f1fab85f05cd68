#include "fenk_protocol/catalog.hpp"

#include <algorithm>
#include <array>

#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/state.hpp"

namespace fenk_protocol {

namespace {

// A row type reads with the shared reader of its shape, and its default is
// built from its data (Request/Plain::zeroed): per type this unit emits only
// these two small functions, not the type's parse and constructor. The
// compile time of this unit grows with them, one pair per row.
template <class T>
bool row_reads(std::span<const std::uint8_t> bytes) {
  return entity::primitives::view::accepts(bytes, T::reader_spec());
}
template <class T>
entity::primitives::RecordView row_default() {
  return T::zeroed().view();
}

template <class T>
constexpr RecordInfo row_info(std::string_view module) {
  return RecordInfo{T::TYPE_NAME, module, T::TAG, T::SIZE, T::KIND, &T::reader_spec, &row_default<T>, &row_reads<T>};
}

// A hand-declared type may read or build its default in its own way.
template <class T>
constexpr RecordInfo declared_info(std::string_view module) {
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
#define FENK_REQUEST(NS, NAME, ...) row_info<::fenk_protocol::entity::NS::NAME>(#NS),
#define FENK_RECORD(NS, NAME, ...) row_info<::fenk_protocol::entity::NS::NAME>(#NS),
#define FENK_LIST(NS, NAME, ...) row_info<::fenk_protocol::entity::NS::NAME>(#NS),
#define FENK_DECLARED(NS, NAME) declared_info<::fenk_protocol::entity::NS::NAME>(#NS),

constexpr RecordInfo kRecords[] = {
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
