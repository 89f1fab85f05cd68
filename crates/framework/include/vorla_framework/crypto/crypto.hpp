#pragma once
// The framework's crypto primitives, all in vorla_framework::crypto:
// Ed25519, sealed values, HKDF-SHA256, passphrase keys, ML-KEM-768, the
// system's secure random source and buffers wiped on destruction. Each
// primitive returns its value or a CryptoError.

#include "vorla_framework/crypto/ed25519.hpp"
#include "vorla_framework/crypto/error.hpp"
#include "vorla_framework/crypto/hkdf.hpp"
#include "vorla_framework/crypto/mlkem768.hpp"
#include "vorla_framework/crypto/passphrase_key.hpp"
#include "vorla_framework/crypto/random.hpp"
#include "vorla_framework/crypto/seal.hpp"
#include "vorla_framework/crypto/wiped.hpp"
