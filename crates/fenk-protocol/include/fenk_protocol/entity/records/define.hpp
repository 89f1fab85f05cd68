#pragma once
// The row macros of the record tables (records/*.def). Each row declares one
// record type in its namespace under fenk_protocol::entity; the same rows are
// expanded a second time by the catalogue (catalog.cpp) so that every type
// appears in the table-driven tests without a hand-kept list.
//
//   FENK_REQUEST(ns, Name, tag, size, (fields...), (inits...), (checks...))
//   FENK_RECORD(ns, Name, Kind, tag, size, Length, (fields...), (inits...), (checks...))
//   FENK_LIST(ns, Name, Kind, tag, size, count_at, list_at, slot_size, Entry, (inits...))
//   FENK_DECLARED(ns, Name)     a hand-written type, listed for the catalogue
//
// Field lists are parenthesised so that the commas of template arguments
// survive the preprocessor.

#include "fenk_protocol/entity/primitives/layout.hpp"

#define FENK_STRIP(...) __VA_ARGS__

#define FENK_REQUEST(NS, NAME, TAG, SIZE, FIELDS, INITS, CHECKS)                             \
  namespace fenk_protocol::entity::NS {                                                      \
  using namespace ::fenk_protocol::entity::primitives::layout;                               \
  struct NAME : ::fenk_protocol::entity::primitives::layout::Request<                        \
                    NAME, TAG, SIZE, Fields<FENK_STRIP FIELDS>, Inits<FENK_STRIP INITS>,     \
                    Checks<FENK_STRIP CHECKS>> {                                             \
    static constexpr std::string_view TYPE_NAME = #NAME;                                          \
    using Request::Request;                                                                  \
  };                                                                                         \
  }

#define FENK_RECORD(NS, NAME, KIND, TAG, SIZE, LEN, FIELDS, INITS, CHECKS)                   \
  namespace fenk_protocol::entity::NS {                                                      \
  using namespace ::fenk_protocol::entity::primitives::layout;                               \
  struct NAME : ::fenk_protocol::entity::primitives::layout::Plain<                          \
                    NAME, TAG, SIZE, Kind::KIND, Fields<FENK_STRIP FIELDS>,                  \
                    Inits<FENK_STRIP INITS>, Checks<FENK_STRIP CHECKS>, Length::LEN> {       \
    static constexpr std::string_view TYPE_NAME = #NAME;                                          \
    using Plain::Plain;                                                                      \
  };                                                                                         \
  }

#define FENK_LIST(NS, NAME, KIND, TAG, SIZE, COUNT_AT, LIST_AT, SLOT, ENTRY, INITS)           \
  namespace fenk_protocol::entity::NS {                                                      \
  using namespace ::fenk_protocol::entity::primitives::layout;                               \
  struct NAME : ::fenk_protocol::entity::primitives::layout::WithSlots<                      \
                    NAME,                                                                    \
                    Plain<NAME, TAG, SIZE, Kind::KIND, Fields<>, Inits<FENK_STRIP INITS>>,   \
                    COUNT_AT, LIST_AT, SLOT, ENTRY> {                                        \
    static constexpr std::string_view TYPE_NAME = #NAME;                                          \
    using WithSlots::WithSlots;                                                              \
  };                                                                                         \
  }

#define FENK_DECLARED(NS, NAME)
