#pragma once
// The one logger of the crypto primitives, `vorla_framework::crypto`.

#include "base/log.hpp"

namespace vorla_framework::crypto {

QUON_LOG_TARGET("vorla_framework::crypto")

}  // namespace vorla_framework::crypto
