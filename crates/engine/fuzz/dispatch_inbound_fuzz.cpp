// dispatch_inbound over arbitrary records of every routed tag: the first two
// input bytes choose a row of the routing table, the rest becomes the record
// with that row's tag written at 2..5 (when it is long enough to hold one).
// One world serves the whole run; it is rebuilt every 4096 inputs so that
// the stored entities stay bounded.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ecs/world.hpp"
#include "features/transport/dispatch/routes.hpp"
#include "quon_engine/features/common/account.hpp"
#include "quon_engine/features/transport/dispatch.hpp"

namespace {

namespace d = ::quon_engine::features::transport::dispatch;

struct Harness {
  ecs::World world;
  quon_engine::resources::protocol::ProtocolRegistry registry;
  quon_engine::resources::pin::list::PinListRequests pins;
  quon_engine::resources::friends::FriendRequestLists friends;
  quon_engine::features::wallet::cache::WalletProjectionCache wallet;
  Harness() {
    world.init_resource<quon_engine::resources::protocol::ProtocolRegistry>();
    world.spawn(quon_engine::features::common::account::Account{},
                fenk_protocol::entity::account::session::AccountSessionState::new_(5, 9));
    wallet.identity = quon_engine::features::wallet::cache::Identity{5, 9};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<Harness> h;
  static std::uint32_t runs = 0;
  if (!h || ++runs % 4096 == 0) h = std::make_unique<Harness>();
  if (size < 2) return 0;
  const auto& route = d::routes::TABLE[(data[0] | (data[1] << 8)) % d::routes::TABLE.size()];
  std::vector<std::uint8_t> bytes(data + 2, data + size);
  std::uint32_t tag = 0;
  if (bytes.size() >= 6) {
    tag = route.tag;
    for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<std::uint8_t>(tag >> (8 * i));
  }
  ecs::Commands commands = h->world.commands();
  d::DispatchContext ctx{h->registry, h->pins, h->friends, h->wallet, commands};
  d::dispatch_record(ctx, quon_engine::features::common::inbound::AppInbound{
                              fenk_protocol::entity::primitives::SharedBytes::copy_of(bytes), tag});
  h->world.flush();
  return 0;
}
