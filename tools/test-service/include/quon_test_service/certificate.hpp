#pragma once
// Certificates of the local test service: a self-signed one made at start,
// a test authority with a server certificate it signed (for root
// verification), or one loaded from PEM files.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "quon_test_service/error.hpp"

namespace quon_test_service {

struct Certificate {
  std::string cert_pem;           // the leaf certificate, PEM
  std::string key_pem;            // its private key, PEM (kept in memory only)
  std::vector<std::uint8_t> der;  // the leaf certificate, DER

  // SHA-256 of the leaf's DER as 64 lower-case hexadecimal digits: the hash
  // a client pins.
  std::string sha256_hex() const;
};

// Failures are of kind Tls, and for what the caller hands in (the authority,
// PEM files) File or Certificate.
//
// A self-signed ECDSA P-256 certificate for `names` (DNS names; IP literals
// become IP address names), valid from an hour ago for 30 days.
base::Result<Certificate, Error> make_self_signed(const std::vector<std::string>& names);
// A test certificate authority (may sign certificates).
base::Result<Certificate, Error> make_authority(const std::string& common_name);
// A server certificate for `names` signed by `authority`.
base::Result<Certificate, Error> make_signed(const Certificate& authority, const std::vector<std::string>& names);
// Reads a PEM certificate (the leaf first) and its PEM private key.
base::Result<Certificate, Error> load_pem_files(const std::string& cert_path, const std::string& key_path);

}  // namespace quon_test_service
