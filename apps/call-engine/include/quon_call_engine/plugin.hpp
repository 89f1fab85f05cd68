#pragma once
// CallEnginePlugin: the call state layer. Registers the observers of the six
// command events (settings, effects, pre-call, in-call, share,
// transcription, in this order) and the pending display name's system in
// CallSet::Sync. It inserts nothing and checks nothing at finish; the engine
// plugins hold every record it reads and writes.
//
// Nothing here keeps updates running while a connection is being made: the
// transport's I/O thread waits on its socket and on QUIC's timer, and every
// status it posts wakes the event loop, so a handshake that hangs costs the
// window nothing.

#include "ecs/plugin.hpp"

namespace quon_call_engine {

struct CallEnginePlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_call_engine
