#pragma once
// The one logger of the transport, `vorla_framework::transport::quic`.

#include "base/log.hpp"

namespace vorla_framework::transport::quic {

QUON_LOG_TARGET("vorla_framework::transport::quic")

}  // namespace vorla_framework::transport::quic
