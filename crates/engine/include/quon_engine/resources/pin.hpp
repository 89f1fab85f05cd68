#pragma once
// PinListRequests: the pinned-message list requests in flight, by request
// identifier (filled by the conversation features).

#include <cstdint>
#include <map>

namespace quon_engine::resources::pin::list {

struct PinListRequests {
  std::map<std::uint64_t, std::uint64_t> conversation_by_request;
};

}  // namespace quon_engine::resources::pin::list
