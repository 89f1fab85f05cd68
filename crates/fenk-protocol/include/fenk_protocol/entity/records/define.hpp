#pragma once
// The row macros of the record tables (records/*.def). Each row declares one
// record type in its namespace under fenk_protocol::entity; the same rows are
// expanded a second time by the catalogue (catalog.cpp) so that every type
// appears in the table-driven tests without a hand-kept list.
//
//   FENK_REQUEST(ns, Name, tag, size, (fields...), (inits...), (checks...))
//   FENK_RECORD(ns, Name, Kind, tag, size, Length, (fields...), (inits...), (checks...))
//   FENK_LIST(ns, Name, Kind, tag, size, count_at, list_at, slot_size, Entry, (inits...), fields...)
//   FENK_DECLARED(ns, Name)     a hand-written type, listed for the catalogue
//
// FENK_REQUEST, FENK_RECORD and FENK_LIST rows may end with named fields, read and
// written by name instead of by offset:
//
//   FENK_RECORD(state::app::dashboard, DashboardView, State, 0xabe82e0d, 22, AtLeast, (), (), (),
//               FENK_FIELD(selected_server_id, U64<6>) FENK_FIELD(selected_channel_id, U64<14>))
//
// gives `view.selected_channel_id()` and `view.set_selected_channel_id(v)`
// (copy-on-write), `DashboardView::selected_channel_id_of(record_view)` (the
// field of a view held elsewhere, read without taking a share of its
// bytes), and `selected_channel_id_image()` /
// `set_selected_channel_id_image(bytes)` for copying a field's bytes as they
// are (a fixed string with its length word, say). A field outside the bytes reads as zero; writing one is a
// broken contract. Code outside this library reads fields only by name.
//
// Field lists are parenthesised so that the commas of template arguments
// survive the preprocessor.

#include "fenk_protocol/entity/primitives/layout.hpp"

#define FENK_STRIP(...) __VA_ARGS__

#define FENK_REQUEST(NS, NAME, TAG, SIZE, FIELDS, INITS, CHECKS, ...)                        \
  namespace fenk_protocol::entity::NS {                                                      \
  using namespace ::fenk_protocol::entity::primitives::layout;                               \
  struct NAME : ::fenk_protocol::entity::primitives::layout::Request<                        \
                    NAME, TAG, SIZE, Fields<FENK_STRIP FIELDS>, Inits<FENK_STRIP INITS>,     \
                    Checks<FENK_STRIP CHECKS>> {                                             \
    static constexpr std::string_view TYPE_NAME = #NAME;                                          \
    using Request::Request;                                                                  \
    __VA_ARGS__                                                                              \
  };                                                                                         \
  }

#define FENK_RECORD(NS, NAME, KIND, TAG, SIZE, LEN, FIELDS, INITS, CHECKS, ...)              \
  namespace fenk_protocol::entity::NS {                                                      \
  using namespace ::fenk_protocol::entity::primitives::layout;                               \
  struct NAME : ::fenk_protocol::entity::primitives::layout::Plain<                          \
                    NAME, TAG, SIZE, Kind::KIND, Fields<FENK_STRIP FIELDS>,                  \
                    Inits<FENK_STRIP INITS>, Checks<FENK_STRIP CHECKS>, Length::LEN> {       \
    static constexpr std::string_view TYPE_NAME = #NAME;                                          \
    using Plain::Plain;                                                                      \
    __VA_ARGS__                                                                              \
  };                                                                                         \
  }

#define FENK_LIST(NS, NAME, KIND, TAG, SIZE, COUNT_AT, LIST_AT, SLOT, ENTRY, INITS, ...)      \
  namespace fenk_protocol::entity::NS {                                                      \
  using namespace ::fenk_protocol::entity::primitives::layout;                               \
  struct NAME : ::fenk_protocol::entity::primitives::layout::WithSlots<                      \
                    NAME,                                                                    \
                    Plain<NAME, TAG, SIZE, Kind::KIND, Fields<>, Inits<FENK_STRIP INITS>>,   \
                    COUNT_AT, LIST_AT, SLOT, ENTRY> {                                        \
    static constexpr std::string_view TYPE_NAME = #NAME;                                          \
    using WithSlots::WithSlots;                                                              \
    __VA_ARGS__                                                                              \
  };                                                                                         \
  }

#define FENK_DECLARED(NS, NAME)

// One named field inside a record type (see above). The field type is one of
// the layout's field descriptors: U8/U16/U32/U64/I64<offset> or
// Str/StrCut/FStr<offset, capacity>.
#define FENK_FIELD(NAME, ...)                                                                  \
  auto NAME() const noexcept {                                                                 \
    return ::fenk_protocol::entity::primitives::layout::FieldAccess<__VA_ARGS__>::get(this->view()); \
  }                                                                                            \
  static auto NAME##_of(const ::fenk_protocol::entity::primitives::RecordView& v) noexcept {   \
    return ::fenk_protocol::entity::primitives::layout::FieldAccess<__VA_ARGS__>::get(v);       \
  }                                                                                            \
  void set_##NAME(typename ::fenk_protocol::entity::primitives::layout::FieldAccess<__VA_ARGS__>::value_type v) { \
    ::fenk_protocol::entity::primitives::layout::FieldAccess<__VA_ARGS__>::set(this->view(), v);     \
  }                                                                                            \
  std::span<const std::uint8_t> NAME##_image() const noexcept {                                \
    return this->view().raw(__VA_ARGS__::offset, __VA_ARGS__::width);                          \
  }                                                                                            \
  void set_##NAME##_image(std::span<const std::uint8_t> image) {                               \
    ::fenk_protocol::entity::primitives::view::set_bytes(this->view(), __VA_ARGS__::offset, image); \
  }
