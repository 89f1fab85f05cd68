#include <fmt/ranges.h>

#include <vector>

#include "base/log.hpp"
#include "platform/media/transform.hpp"
#include "platform/media/types.hpp"
#include "quon_engine/features/call/session/participant.hpp"

namespace quon_engine::features::call::util::capability {

QUON_LOG_TARGET("quon_engine::features::call::util::capability")

bool hevc_decode_supported() {
  // The decoders open a decoder transform of the platform's media layer;
  // without one for HEVC, peers must not send it to us.
  static const bool supported = [] {
    namespace pm = ::platform::media;
    const pm::RegisterTypeInfo input{pm::MEDIATYPE_VIDEO, pm::VIDEO_FORMAT_HEVC};
    std::vector<std::unique_ptr<pm::Activate>> found;
    // The layer enumerates nothing until started; the answer is cached for
    // the process, so it must not depend on whether a codec happens to hold
    // the layer open at the first ask.
    if (pm::failed(pm::startup())) return false;
    const pm::HResult hr = pm::enum_ex(pm::CATEGORY_VIDEO_DECODER, pm::ENUM_FLAG_SYNCMFT | pm::ENUM_FLAG_SORTANDFILTER,
                                       &input, nullptr, found);
    pm::shutdown();
    return hr >= 0 && !found.empty();
  }();
  return supported;
}

std::uint64_t advertised_capabilities() {
  const bool hevc = hevc_decode_supported();
  const std::uint64_t set = CAPABILITY_BASE | (hevc ? CAPABILITY_HEVC_DECODE : 0);
  log().info("advertising capabilities Flags {{ data: {} }} (hevc_decode_supported={})", set, hevc);
  return set;
}

}  // namespace quon_engine::features::call::util::capability
