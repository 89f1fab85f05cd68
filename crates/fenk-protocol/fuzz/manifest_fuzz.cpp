/*
 * Feeds arbitrary bytes to the account servers manifest parser and, when they are accepted, walks
 * the entries' names and server id lists.
 */
#include <cstdint>
#include <span>

#include "fenk_protocol/entity/view.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = fenk_protocol::entity::view::parse_account_servers_manifest(std::span<const std::uint8_t>(data, size));
  if (m) {
    std::size_t total = 0;
    for (const auto& e : m->entries) total += e.name.size() + e.server_ids.size();
    (void)total;
  }
  return 0;
}
