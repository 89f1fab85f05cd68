// Every record reader of the catalogue, the call pushes and the reaction
// reply over arbitrary bytes; accepted records are read field by field.
#include <cstdint>
#include <span>

#include "fenk_protocol/catalog.hpp"
#include "fenk_protocol/entity/events.hpp"
#include "fenk_protocol/entity/view.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenk_protocol::entity;
  const std::span<const std::uint8_t> bytes(data, size);
  // The reader of the input's own tag, and one more chosen by its first byte
  // (so that every type's checks are reached).
  const auto all = fenk_protocol::all_records();
  const fenk_protocol::RecordInfo* readers[2] = {
      size >= 6 ? fenk_protocol::find_record(primitives::le::load<std::uint32_t>(data + 2)) : nullptr,
      size >= 1 ? &all[data[0] % all.size()] : nullptr};
  for (const auto* r : readers) {
    if (r != nullptr && r->reads(bytes)) {
      primitives::RecordView v(primitives::SharedBytes::copy_of(bytes));
      std::uint64_t sink = 0;
      for (std::size_t off = 0; off < size + 8; off += 7) sink += v.u64(off) + v.str<64>(off).size();
      (void)sink;
    }
  }
  (void)call::push::read_call_push(bytes);
  auto reaction = events::server::message::reaction::get::MessageReactionGetRequest::parse(bytes);
  if (reaction) (void)events::message::read_mentions(reaction->view(), 17);
  return 0;
}
