#pragma once
// The caller's side of the reader pattern: read received bytes as a record
// of type R, or log "invalid <TypeName> payload" with the error and drop them.

#include <optional>

#include "base/log.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"

namespace fenk_protocol::entity {

namespace read_detail {
QUON_LOG_TARGET("protocol")
}  // namespace read_detail

template <class R>
std::optional<R> read_or_log(primitives::SharedBytes bytes) {
  auto r = R::parse(std::move(bytes));
  if (!r) {
    read_detail::log().warn("invalid {} payload: {}", R::TYPE_NAME, r.error());
    return std::nullopt;
  }
  return std::move(*r);
}

}  // namespace fenk_protocol::entity
