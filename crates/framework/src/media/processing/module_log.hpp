#pragma once
// The logger of the audio processing module target. Every file of the target
// logs through `processing::log()`, so SPDLOG_LEVEL names it once:
// SPDLOG_LEVEL=vorla_framework::media::processing=debug.

#include "base/log.hpp"

namespace vorla_framework::media::processing {
QUON_LOG_TARGET("vorla_framework::media::processing")
}  // namespace vorla_framework::media::processing
