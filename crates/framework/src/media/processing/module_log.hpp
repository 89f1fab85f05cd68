#pragma once
// The logger of the audio processing module target. Its files log through
// `processing::log()`, so SPDLOG_LEVEL names it once:
// SPDLOG_LEVEL=vorla_framework::media::processing=debug. The speech gate,
// the suppressor's set-up, the DTLN processor and the segmenter's mask and
// composite log under targets of their own, declared in their files.

#include "base/log.hpp"

namespace vorla_framework::media::processing {
QUON_LOG_TARGET("vorla_framework::media::processing")
}  // namespace vorla_framework::media::processing
