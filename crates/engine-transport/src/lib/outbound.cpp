#include "client_transport/outbound.hpp"

#include "base/log.hpp"

namespace client_transport {

QUON_LOG_TARGET("client_transport")

namespace detail {

void hand_off(const vorla_framework::transport::TransportService& transport, std::uint64_t request_id,
              std::span<const std::uint8_t> record) {
  if (log().should_log(base::log::Level::debug)) {
    log().debug("outbound request request_id={} bytes={}", request_id, record.size());
  }
  // The transport keeps its records in buffers of its own type; this is the
  // one copy between the record image and the wire.
  transport.send_control(vorla_framework::transport::SharedBytes::copy_of(record));
}

}  // namespace detail

}  // namespace client_transport
