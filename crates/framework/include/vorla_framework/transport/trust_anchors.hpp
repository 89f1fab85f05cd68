#pragma once
// The trust anchors of root verification: the public web TLS certificate
// authorities, embedded at build time from the system CA bundle (Debian's
// ca-certificates) as one PEM text.

#include <cstddef>
#include <string_view>

namespace vorla_framework::transport {

std::string_view builtin_trust_anchors_pem();
// How many certificates the embedded bundle holds.
std::size_t builtin_trust_anchor_count();

}  // namespace vorla_framework::transport
