#pragma once
// Outbound: the one send path of the engine's requests.
//
//   void handle_join(ecs::On<ServerJoinIntent> ev, client_transport::Outbound out, ...) {
//     const std::uint64_t id = out.send([&](std::uint64_t rid) {
//       return ServerJoinRequest::new_(rid, words.session, words.account, ev->server_id);
//     });
//   }
//
// `send` takes the next identifier from `RequestId` (the first of a process is
// 1), has the builder write the record with it, logs "outbound request" at
// DEBUG (target `client_transport`, fields request_id and bytes) and hands the
// record to the transport's control queue. It returns the identifier; nothing
// is kept, nothing times out and nothing is retried. The reply comes back
// through the transport pump and the inbound dispatch.
//
// A record sent while no connection is up waits in the transport's queue for
// that dial only: the transport drops queued control records when a
// connection run ends, so a request never leaves on a later connection.
//
// Thread: main thread, inside systems and observers. Every taker of an
// identifier writes `RequestId`, so the scheduler serialises them.

#include <concepts>
#include <cstdint>
#include <span>
#include <utility>

#include "client_transport/request_id.hpp"
#include "ecs/params.hpp"
#include "fenk_protocol/entity/primitives/view.hpp"
#include "vorla_framework/transport/transport_service.hpp"

namespace client_transport {

namespace detail {
// Logs the send and hands the bytes to the transport (out of line, so that the
// many builders share it).
void hand_off(const vorla_framework::transport::TransportService& transport, std::uint64_t request_id,
              std::span<const std::uint8_t> record);

template <class R>
std::span<const std::uint8_t> bytes_of(const R& record) {
  if constexpr (requires { record.bytes(); }) {
    return record.bytes();
  } else {
    return record.span();
  }
}
}  // namespace detail

// Sends one request through `transport` with the next identifier of `ids`;
// the form behind Outbound, for code that holds the two resources itself.
template <class Build>
std::uint64_t send_with(const vorla_framework::transport::TransportService& transport, RequestId& ids, Build&& build) {
  const std::uint64_t id = ids.next();
  auto record = std::forward<Build>(build)(id);
  detail::hand_off(transport, id, detail::bytes_of(record));
  return id;
}

// The system parameter: shared access to the transport service and write
// access to the counter. A system or observer that takes it does not run
// while either resource is missing (the parameter check names the resource).
class Outbound {
 public:
  Outbound(ecs::Res<vorla_framework::transport::TransportService> transport, ecs::ResMut<RequestId> request_id)
      : transport_(std::move(transport)), request_id_(std::move(request_id)) {}

  // `build(id)` returns the finished request record (any record type, or a
  // RecordView) carrying `id` at bytes 6..13.
  template <class Build>
    requires std::invocable<Build, std::uint64_t>
  std::uint64_t send(Build&& build) {
    return send_with(*transport_, *request_id_, std::forward<Build>(build));
  }

 private:
  ecs::Res<vorla_framework::transport::TransportService> transport_;
  ecs::ResMut<RequestId> request_id_;
};

// As Outbound, for a system or observer that still runs while the transport
// service or the counter is missing and says itself why nothing is sent:
// `ready()` tells whether `send` may be called.
class OptionalOutbound {
 public:
  OptionalOutbound(ecs::Option<ecs::Res<vorla_framework::transport::TransportService>> transport,
                   ecs::Option<ecs::ResMut<RequestId>> request_id)
      : transport_(std::move(transport)), request_id_(std::move(request_id)) {}

  bool ready() const { return transport_.has_value() && request_id_.has_value(); }
  template <class Build>
    requires std::invocable<Build, std::uint64_t>
  std::uint64_t send(Build&& build) {
    return send_with(**transport_, **request_id_, std::forward<Build>(build));
  }

 private:
  ecs::Option<ecs::Res<vorla_framework::transport::TransportService>> transport_;
  ecs::Option<ecs::ResMut<RequestId>> request_id_;
};

namespace detail {
// The parameter traits of a send path over the transport service and the
// counter, each taken as the parameter `TransportParam` or `CounterParam`
// (required, or optional).
template <class Path, class TransportParam, class CounterParam>
struct SendPathTraits {
  using TransportTraits = ecs::ParamTraits<TransportParam>;
  using CounterTraits = ecs::ParamTraits<CounterParam>;
  struct State {
    typename TransportTraits::State transport;
    typename CounterTraits::State request_id;
  };
  static State init(ecs::World& w, ecs::SystemMeta& m) {
    return State{TransportTraits::init(w, m), CounterTraits::init(w, m)};
  }
  static bool validate(State& s, ecs::World& w, ecs::SystemMeta& m, std::optional<ecs::Error>& e) {
    return TransportTraits::validate(s.transport, w, m, e) && CounterTraits::validate(s.request_id, w, m, e);
  }
  static Path fetch(State& s, ecs::World& w, ecs::SystemMeta& m, ecs::Tick this_run) {
    return Path(TransportTraits::fetch(s.transport, w, m, this_run), CounterTraits::fetch(s.request_id, w, m, this_run));
  }
  static void apply(State&, ecs::World&) {}
};
}  // namespace detail

}  // namespace client_transport

template <>
struct ecs::ParamTraits<client_transport::Outbound>
    : client_transport::detail::SendPathTraits<client_transport::Outbound,
                                               Res<vorla_framework::transport::TransportService>,
                                               ResMut<client_transport::RequestId>> {};

// An absent resource gives an empty option (validation passes).
template <>
struct ecs::ParamTraits<client_transport::OptionalOutbound>
    : client_transport::detail::SendPathTraits<client_transport::OptionalOutbound,
                                               Option<Res<vorla_framework::transport::TransportService>>,
                                               Option<ResMut<client_transport::RequestId>>> {};
