// Every record type's validating reader over arbitrary bytes, then its typed
// access: each declared field read through the accessor of its kind, the
// body after the fixed image, and for list-bearing records the slot list,
// whose entries are read field by field too and written back into a copy,
// which must read back the same list while the original stays unchanged.
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "fenk_protocol/catalog.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "base/utf8.hpp"
#include "fenk_protocol/entity/state.hpp"

namespace {

using namespace fenk_protocol::entity::primitives::layout;
using fenk_protocol::entity::primitives::Byte;

// The declared fields of each record type (none for hand-written types).
template <class T>
struct FieldsOf {
  using type = Fields<>;
};

}  // namespace

#undef FENK_REQUEST
#undef FENK_RECORD
#undef FENK_LIST
#undef FENK_DECLARED
#define FENK_REQUEST(NS, NAME, TAG, SIZE, FIELDS, INITS, CHECKS, ...) \
  template <>                                                    \
  struct FieldsOf<::fenk_protocol::entity::NS::NAME> {           \
    using type = Fields<FENK_STRIP FIELDS>;                      \
  };
#define FENK_RECORD(NS, NAME, KIND, TAG, SIZE, LEN, FIELDS, INITS, CHECKS, ...) \
  FENK_REQUEST(NS, NAME, TAG, SIZE, FIELDS, INITS, CHECKS)
#define FENK_LIST(NS, NAME, ...)
#define FENK_DECLARED(NS, NAME)
namespace {
#include "fenk_protocol/entity/records/state.def"
#include "fenk_protocol/entity/records/account.def"
#include "fenk_protocol/entity/records/auth.def"
#include "fenk_protocol/entity/records/server.def"
#include "fenk_protocol/entity/records/conversation.def"
#include "fenk_protocol/entity/records/call.def"
#include "fenk_protocol/entity/records/wallet.def"
}  // namespace

namespace {

std::uint64_t g_sink = 0;

void consume(std::uint64_t v) { g_sink += v; }
void consume(std::string_view text) {
  // A string accessor hands out valid UTF-8 inside the record or nothing.
  if (!base::utf8::valid(text)) __builtin_trap();
  g_sink += text.size();
}
void consume(std::span<const Byte> bytes) {
  for (const Byte b : bytes) g_sink += b;
}

template <class F, class R>
void read_field(const R& rec) {
  constexpr std::size_t off = F::offset;
  if constexpr (std::is_same_v<F, Raw<off, F::width>>) {
    const auto bytes = rec.raw(off, F::width);
    if (bytes.size() != F::width) __builtin_trap();
    consume(bytes);
  } else if constexpr (std::is_same_v<F, Username<off>>) {
    consume(rec.template str<28>(off));
  } else if constexpr (F::CHECKS == 1) {
    consume(rec.template str<F::width - 8>(off));
  } else if constexpr (std::is_same_v<typename F::arg, std::uint8_t>) {
    consume(rec.u8(off));
  } else if constexpr (std::is_same_v<typename F::arg, std::uint16_t>) {
    consume(rec.u16(off));
  } else if constexpr (std::is_same_v<typename F::arg, std::uint32_t>) {
    consume(rec.u32(off));
  } else if constexpr (std::is_same_v<typename F::arg, std::uint64_t>) {
    consume(rec.u64(off));
  } else {
    static_assert(std::is_same_v<typename F::arg, std::int64_t>, "a field kind this target does not read");
    consume(static_cast<std::uint64_t>(rec.i64(off)));
  }
}

template <class R, class... F>
void read_fields(const R& rec, Fields<F...>) {
  (read_field<F>(rec), ...);
}

template <class T>
concept HasSlots = requires { typename T::EntryType; };

template <class T>
void read_typed(const T& rec) {
  read_fields(rec, typename FieldsOf<T>::type{});
  consume(rec.version());
  consume(rec.body());
  if constexpr (HasSlots<T>) {
    using Entry = typename T::EntryType;
    consume(rec.entry_count());
    const std::vector<Entry> list = rec.entries();
    if (list.size() > 32) __builtin_trap();
    for (const Entry& e : list) read_typed(e);

    const std::vector<Byte> before(rec.bytes().begin(), rec.bytes().end());
    T copy = rec;
    copy.set_entries(list);
    const std::vector<Entry> again = copy.entries();
    if (again.size() != list.size()) __builtin_trap();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!(again[i] == list[i])) __builtin_trap();
    }
    if (rec.bytes().size() != before.size() ||
        std::memcmp(rec.bytes().data(), before.data(), before.size()) != 0) {
      __builtin_trap();
    }
  }
}

template <class T>
void parse_and_read(std::span<const std::uint8_t> bytes) {
  auto parsed = T::parse(bytes);
  if (parsed) read_typed(*parsed);
}

using Reader = void (*)(std::span<const std::uint8_t>);

#undef FENK_REQUEST
#undef FENK_RECORD
#undef FENK_LIST
#undef FENK_DECLARED
#define FENK_TYPED(NS, NAME) &parse_and_read<::fenk_protocol::entity::NS::NAME>,
#define FENK_REQUEST(NS, NAME, ...) FENK_TYPED(NS, NAME)
#define FENK_RECORD(NS, NAME, ...) FENK_TYPED(NS, NAME)
#define FENK_LIST(NS, NAME, ...) FENK_TYPED(NS, NAME)
#define FENK_DECLARED(NS, NAME) FENK_TYPED(NS, NAME)

// In the catalogue's order, so that a tag's catalogue index picks its reader.
const Reader kReaders[] = {
#include "fenk_protocol/entity/records/state.def"
#include "fenk_protocol/entity/records/account.def"
#include "fenk_protocol/entity/records/auth.def"
#include "fenk_protocol/entity/records/server.def"
#include "fenk_protocol/entity/records/conversation.def"
#include "fenk_protocol/entity/records/call.def"
#include "fenk_protocol/entity/records/wallet.def"
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto all = fenk_protocol::all_records();
  if (std::size(kReaders) != all.size()) __builtin_trap();
  const std::span<const std::uint8_t> bytes(data, size);
  // The reader of the input's own tag, else one chosen by its first byte.
  const fenk_protocol::RecordInfo* own =
      size >= 6 ? fenk_protocol::find_record(fenk_protocol::entity::primitives::le::load<std::uint32_t>(data + 2))
                : nullptr;
  if (own != nullptr) {
    kReaders[static_cast<std::size_t>(own - all.data())](bytes);
  } else if (size >= 1) {
    kReaders[data[0] % std::size(kReaders)](bytes);
  }
  return 0;
}
