#include "quon_test_service/certificate.hpp"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <array>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "vorla_framework/transport/quic/tls.hpp"

namespace quon_test_service {

namespace {

struct CrtDeleter {
  void operator()(gnutls_x509_crt_int* c) const { gnutls_x509_crt_deinit(c); }
};
struct KeyDeleter {
  void operator()(gnutls_x509_privkey_int* k) const { gnutls_x509_privkey_deinit(k); }
};
using Crt = std::unique_ptr<gnutls_x509_crt_int, CrtDeleter>;
using Key = std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter>;

base::Err<Error> err(ErrorKind kind, const char* step, int rv) {
  return base::Err{Error{kind, fmt::format("{}: {}", step, gnutls_strerror(rv))}};
}

// Returns the error `step: GnuTLS's text` of `kind` when `expr` fails.
#define CHECK_GNUTLS_AS(kind, step, expr)      \
  do {                                         \
    int rv_ = (expr);                          \
    if (rv_ < 0) return err(kind, step, rv_);  \
  } while (0)
// A step of making a certificate or key.
#define CHECK_GNUTLS(step, expr) CHECK_GNUTLS_AS(ErrorKind::Tls, step, expr)
// A step that parses what the caller handed in.
#define CHECK_INPUT(step, expr) CHECK_GNUTLS_AS(ErrorKind::Certificate, step, expr)

base::Result<Key, Error> new_key() {
  gnutls_x509_privkey_t k = nullptr;
  CHECK_GNUTLS("key", gnutls_x509_privkey_init(&k));
  Key key(k);
  CHECK_GNUTLS("key", gnutls_x509_privkey_generate(k, GNUTLS_PK_ECDSA,
                                                   GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));
  return key;
}

// A certificate with the common fields filled: version, serial, validity,
// subject common name, key and key identifier.
base::Result<Crt, Error> new_crt(gnutls_x509_privkey_t key, const std::string& cn) {
  gnutls_x509_crt_t c = nullptr;
  CHECK_GNUTLS("certificate", gnutls_x509_crt_init(&c));
  Crt crt(c);
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_version(c, 3));
  std::array<unsigned char, 16> serial{};
  CHECK_GNUTLS("certificate", gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()));
  serial[0] &= 0x7f;  // a positive serial
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_serial(c, serial.data(), serial.size()));
  std::time_t now = std::time(nullptr);
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_activation_time(c, now - 3600));
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_expiration_time(c, now + 30 * 24 * 3600));
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_dn_by_oid(c, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(),
                                                            static_cast<unsigned>(cn.size())));
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_key(c, key));
  std::array<unsigned char, 64> id{};
  size_t id_len = id.size();
  CHECK_GNUTLS("certificate", gnutls_x509_crt_get_key_id(c, GNUTLS_KEYID_USE_SHA1, id.data(), &id_len));
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_subject_key_id(c, id.data(), id_len));
  return crt;
}

base::Result<void, Error> set_server_fields(gnutls_x509_crt_t c, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    std::array<unsigned char, 16> ip{};
    if (inet_pton(AF_INET, n.c_str(), ip.data()) == 1) {
      CHECK_GNUTLS("certificate", gnutls_x509_crt_set_subject_alt_name(c, GNUTLS_SAN_IPADDRESS, ip.data(), 4,
                                                                       GNUTLS_FSAN_APPEND));
    } else if (inet_pton(AF_INET6, n.c_str(), ip.data()) == 1) {
      CHECK_GNUTLS("certificate", gnutls_x509_crt_set_subject_alt_name(c, GNUTLS_SAN_IPADDRESS, ip.data(), 16,
                                                                       GNUTLS_FSAN_APPEND));
    } else {
      CHECK_GNUTLS("certificate", gnutls_x509_crt_set_subject_alt_name(c, GNUTLS_SAN_DNSNAME, n.data(),
                                                                       static_cast<unsigned>(n.size()),
                                                                       GNUTLS_FSAN_APPEND));
    }
  }
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_basic_constraints(c, 0, -1));
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_key_usage(c, GNUTLS_KEY_DIGITAL_SIGNATURE));
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_key_purpose_oid(c, GNUTLS_KP_TLS_WWW_SERVER, 0));
  return base::ok;
}

// A fresh key and a certificate for it, not yet signed.
struct Pair {
  Key key;
  Crt crt;
};

base::Result<Pair, Error> new_pair(const std::string& cn) {
  auto key = new_key();
  if (!key) return base::Err{key.error()};
  auto crt = new_crt(key->get(), cn);
  if (!crt) return base::Err{crt.error()};
  return Pair{std::move(*key), std::move(*crt)};
}

// A pair for a server named by `names` (the first is the common name).
base::Result<Pair, Error> new_server_pair(const std::vector<std::string>& names) {
  auto pair = new_pair(names.empty() ? "localhost" : names.front());
  if (!pair) return pair;
  if (auto r = set_server_fields(pair->crt.get(), names); !r) return base::Err{r.error()};
  return pair;
}

base::Result<Certificate, Error> export_pair(gnutls_x509_crt_t c, gnutls_x509_privkey_t k) {
  Certificate out;
  gnutls_datum_t d{};
  CHECK_GNUTLS("export", gnutls_x509_crt_export2(c, GNUTLS_X509_FMT_PEM, &d));
  out.cert_pem.assign(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_free(d.data);
  CHECK_GNUTLS("export", gnutls_x509_crt_export2(c, GNUTLS_X509_FMT_DER, &d));
  out.der.assign(d.data, d.data + d.size);
  gnutls_free(d.data);
  CHECK_GNUTLS("export", gnutls_x509_privkey_export2(k, GNUTLS_X509_FMT_PEM, &d));
  out.key_pem.assign(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_memset(d.data, 0, d.size);
  gnutls_free(d.data);
  return out;
}

gnutls_datum_t datum(const std::string& s) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<unsigned>(s.size())};
}

std::string read_file(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string Certificate::sha256_hex() const { return vorla_framework::transport::quic::sha256_hex(der); }

base::Result<Certificate, Error> make_self_signed(const std::vector<std::string>& names) {
  auto p = new_server_pair(names);
  if (!p) return base::Err{p.error()};
  CHECK_GNUTLS("sign", gnutls_x509_crt_sign2(p->crt.get(), p->crt.get(), p->key.get(), GNUTLS_DIG_SHA256, 0));
  return export_pair(p->crt.get(), p->key.get());
}

base::Result<Certificate, Error> make_authority(const std::string& common_name) {
  auto p = new_pair(common_name);
  if (!p) return base::Err{p.error()};
  gnutls_x509_crt_t crt = p->crt.get();
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_basic_constraints(crt, 1, -1));
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN));
  CHECK_GNUTLS("sign", gnutls_x509_crt_sign2(crt, crt, p->key.get(), GNUTLS_DIG_SHA256, 0));
  return export_pair(crt, p->key.get());
}

base::Result<Certificate, Error> make_signed(const Certificate& authority, const std::vector<std::string>& names) {
  gnutls_x509_crt_t ca_raw = nullptr;
  CHECK_GNUTLS("authority", gnutls_x509_crt_init(&ca_raw));
  Crt ca(ca_raw);
  gnutls_datum_t ca_pem = datum(authority.cert_pem);
  CHECK_INPUT("authority", gnutls_x509_crt_import(ca_raw, &ca_pem, GNUTLS_X509_FMT_PEM));
  gnutls_x509_privkey_t ca_key_raw = nullptr;
  CHECK_GNUTLS("authority", gnutls_x509_privkey_init(&ca_key_raw));
  Key ca_key(ca_key_raw);
  gnutls_datum_t key_pem = datum(authority.key_pem);
  CHECK_INPUT("authority", gnutls_x509_privkey_import(ca_key_raw, &key_pem, GNUTLS_X509_FMT_PEM));

  auto p = new_server_pair(names);
  if (!p) return base::Err{p.error()};
  std::array<unsigned char, 64> id{};
  size_t id_len = id.size();
  CHECK_INPUT("authority", gnutls_x509_crt_get_subject_key_id(ca_raw, id.data(), &id_len, nullptr));
  CHECK_GNUTLS("certificate", gnutls_x509_crt_set_authority_key_id(p->crt.get(), id.data(), id_len));
  CHECK_GNUTLS("sign", gnutls_x509_crt_sign2(p->crt.get(), ca_raw, ca_key_raw, GNUTLS_DIG_SHA256, 0));
  return export_pair(p->crt.get(), p->key.get());
}

base::Result<Certificate, Error> load_pem_files(const std::string& cert_path, const std::string& key_path) {
  bool ok = false;
  Certificate out;
  out.cert_pem = read_file(cert_path, ok);
  if (!ok) return base::Err{Error{ErrorKind::File, fmt::format("cannot read certificate file {}", cert_path)}};
  out.key_pem = read_file(key_path, ok);
  if (!ok) return base::Err{Error{ErrorKind::File, fmt::format("cannot read key file {}", key_path)}};

  gnutls_x509_crt_t* list = nullptr;
  unsigned count = 0;
  gnutls_datum_t pem = datum(out.cert_pem);
  CHECK_INPUT("certificate file", gnutls_x509_crt_list_import2(&list, &count, &pem, GNUTLS_X509_FMT_PEM, 0));
  gnutls_datum_t d{};
  int rv = count > 0 ? gnutls_x509_crt_export2(list[0], GNUTLS_X509_FMT_DER, &d) : GNUTLS_E_NO_CERTIFICATE_FOUND;
  for (unsigned i = 0; i < count; ++i) gnutls_x509_crt_deinit(list[i]);
  gnutls_free(list);
  if (rv < 0) return err(ErrorKind::Certificate, "certificate file", rv);
  out.der.assign(d.data, d.data + d.size);
  gnutls_free(d.data);
  return out;
}

}  // namespace quon_test_service
