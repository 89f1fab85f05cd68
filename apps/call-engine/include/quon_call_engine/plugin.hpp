#pragma once
// CallEnginePlugin: the call state layer. Registers the observers of the six
// command events (settings, effects, pre-call, in-call, share,
// transcription, in this order) and the connection pacer in CallSet::Sync.
// It inserts nothing and checks nothing at finish; the engine plugins hold
// every record it reads and writes.

#include "ecs/app/app.hpp"

namespace quon_call_engine {

struct CallEnginePlugin final : ecs::Plugin {
  void build(ecs::App& app) override;
};

}  // namespace quon_call_engine
