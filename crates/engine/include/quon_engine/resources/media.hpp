#pragma once
// The echo canceller's reference ring as the engine's platform service
// resource (48000 Hz, 1 channel, 300 ms when the platform services build it).

#include "vorla_framework/media/processing/audio/aec.hpp"

namespace quon_engine::resources::media {

using AecReferenceService = vorla_framework::media::processing::audio::aec::AecReferenceService;

}  // namespace quon_engine::resources::media

#include <memory>

#include "vorla_framework/media/processing/stats.hpp"

namespace quon_engine::resources::media {

// The process's media statistics store; media pipelines and the transport
// pump write to it (one handle, shared).
struct MediaStatsService {
  std::shared_ptr<vorla_framework::media::processing::stats::MediaStats> stats =
      std::make_shared<vorla_framework::media::processing::stats::MediaStats>();
};

}  // namespace quon_engine::resources::media
