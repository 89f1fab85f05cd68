#pragma once
// The seam between the call settings and the track pipeline runtime.
//
// A live local track carries `PipelineHandle` while its pipeline runs.
// Settings that need a new capture (devices, sizes, codecs, a new screen
// source) trigger `RetirePipeline` for the track; the pipeline runtime
// observes it, ends the pipeline and lets the capture attachment attach the
// track again. Until the runtime is installed the event has no observer and
// nothing is retired (no track carries a handle then either).

#include <memory>

#include "ecs/ecs.hpp"

namespace quon_engine::features::call::pipeline {

struct PipelineHandle {
  std::shared_ptr<void> runtime;  // owned by the pipeline runtime
};

struct RetirePipeline : ecs::Event {
  ecs::Entity track = ecs::Entity::PLACEHOLDER;
};

}  // namespace quon_engine::features::call::pipeline
