/*
 * Maps H.264 profiles to their standard profile numbers and to display names; both functions treat
 * a value outside the enum as Baseline, so number and name stay in step.
 */
#include "vorla_framework/media/runtime/codec/video/types.hpp"

namespace vorla_framework::media::runtime::codec::video {

std::uint32_t profile_number(H264Profile p) {
  switch (p) {
    case H264Profile::Baseline: return 66;
    case H264Profile::Main: return 77;
    case H264Profile::High: return 100;
  }
  return 66;
}

std::string_view profile_name(H264Profile p) {
  switch (p) {
    case H264Profile::Baseline: return "Baseline";
    case H264Profile::Main: return "Main";
    case H264Profile::High: return "High";
  }
  return "Baseline";
}

}  // namespace vorla_framework::media::runtime::codec::video
