// The kinds PulseAudio's error codes are given, and the text they keep.
#include "vorla_framework/media/runtime/pulse/connection.hpp"

#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/error.h>

namespace vorla_framework::media::runtime::pulse {
namespace {

// Runs a table of PulseAudio codes through error_kind and error_of, which have to agree on the
// kind, and checks that the caller's message is kept. Codes without a closer kind, among them
// PA_OK and a number past the last known code, fall to PlatformError.
TEST(PulseErrorKind, CodesMapToTheirKinds) {
  struct Case {
    int code;
    MediaErrorKind kind;
  } cases[] = {
      {PA_ERR_ACCESS, MediaErrorKind::PermissionDenied},
      {PA_ERR_AUTHKEY, MediaErrorKind::PermissionDenied},
      {PA_ERR_NOENTITY, MediaErrorKind::DeviceNotFound},
      {PA_ERR_KILLED, MediaErrorKind::DeviceNotFound},
      {PA_ERR_CONNECTIONREFUSED, MediaErrorKind::ConnectionFailed},
      {PA_ERR_CONNECTIONTERMINATED, MediaErrorKind::ConnectionFailed},
      {PA_ERR_PROTOCOL, MediaErrorKind::ConnectionFailed},
      {PA_ERR_TIMEOUT, MediaErrorKind::ConnectionFailed},
      {PA_ERR_VERSION, MediaErrorKind::ConnectionFailed},
      {PA_ERR_INVALID, MediaErrorKind::InvalidConfig},
      {PA_ERR_INVALIDSERVER, MediaErrorKind::InvalidConfig},
      {PA_ERR_NOTSUPPORTED, MediaErrorKind::NotSupported},
      {PA_ERR_NOTIMPLEMENTED, MediaErrorKind::NotSupported},
      {PA_ERR_IO, MediaErrorKind::Io},
      {PA_ERR_INTERNAL, MediaErrorKind::PlatformError},
      {PA_ERR_BUSY, MediaErrorKind::PlatformError},
      {PA_ERR_BADSTATE, MediaErrorKind::PlatformError},
      {PA_OK, MediaErrorKind::PlatformError},
      {PA_ERR_MAX + 7, MediaErrorKind::PlatformError},
  };
  for (const Case& c : cases) {
    // pa_strerror returns null for a code past PA_ERR_MAX, so the last row needs a label of its
    // own.
    SCOPED_TRACE(pa_strerror(c.code) != nullptr ? pa_strerror(c.code) : "unknown code");
    EXPECT_EQ(error_kind(c.code), c.kind);
    const MediaError e = error_of(c.code, "PulseAudio's words");
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.text, "PulseAudio's words");  // the host's message, whatever the kind
    // Only PlatformError names the platform: PA_ERR_BUSY carries "PulseAudio", while PA_ERR_IO
    // becomes Io and leaves the field empty.
    EXPECT_EQ(e.platform, c.kind == MediaErrorKind::PlatformError ? "PulseAudio" : "");
  }
}

}  // namespace
}  // namespace vorla_framework::media::runtime::pulse
