/*
 * Makes certificates in memory, writes them out as PEM and loads them back, and compares failures
 * by kind and message. The fixture supplies the files for the loading tests, while the server test
 * passes its certificates directly in the options. Where a message may carry further detail, only
 * its beginning is compared.
 */
#include "quon_test_service/certificate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.hpp"
#include "quon_test_service/quic_server.hpp"

namespace quon_test_service {
namespace {

// The files of one test, in a folder of its own.
class CertificateFiles : public ::testing::Test {
 protected:
  // Binary mode writes the text unchanged. The stream is a temporary that closes when its
  // statement ends, so the file is complete before a caller gets the path.
  std::string write_temp(const std::string& name, const std::string& text) {
    auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // Builds the path without creating anything, which is how a test names a missing file.
  std::string path_of(const std::string& name) const { return (dir_.path() / name).string(); }

 private:
  base::testing::TempDir dir_{"quon-test-service-certificate"};
};

TEST_F(CertificateFiles, MadeCertificatesLoadBackAndHashTheirDer) {
  auto made = make_self_signed({"localhost", "127.0.0.1"});
  ASSERT_TRUE(made) << made.error().message;
  // SHA-256 gives 32 bytes, two hex digits each: 64 characters.
  EXPECT_EQ(made->sha256_hex().size(), 64u);
  auto loaded = load_pem_files(write_temp("cert.pem", made->cert_pem), write_temp("key.pem", made->key_pem));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->der, made->der);
  EXPECT_EQ(loaded->sha256_hex(), made->sha256_hex());
}

TEST_F(CertificateFiles, ErrorsSayWhatWentWrong) {
  // The results are computed while the array is built, before the loop checks any of them.
  // `message` is the expected beginning, not the whole text.
  struct Case {
    const char* name;
    base::Result<Certificate, Error> result;
    ErrorKind kind;
    std::string message;
  };
  const std::string missing = path_of("missing.pem");
  const std::string garbage = write_temp("garbage.pem", "not a certificate\n");
  // Only the certificate text is filled in; the remaining fields keep their defaults.
  Certificate not_an_authority;
  not_an_authority.cert_pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  // The second case pairs an unusable certificate with a missing key and expects the key's file
  // error, so both files have to be read before either is parsed.
  Case cases[] = {
      {"missing certificate file", load_pem_files(missing, garbage), ErrorKind::File,
       "cannot read certificate file " + missing},
      {"missing key file", load_pem_files(garbage, missing), ErrorKind::File, "cannot read key file " + missing},
      {"no certificate in the file", load_pem_files(garbage, garbage), ErrorKind::Certificate, "certificate file: "},
      {"unreadable authority", make_signed(not_an_authority, {"localhost"}), ErrorKind::Certificate, "authority: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().kind, c.kind);
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the message begins with the expected text.
    EXPECT_EQ(c.result.error().message.rfind(c.message, 0), 0u) << c.result.error().message;
  }
}

TEST(QuicServer, StartRefusesANameAndAKeyThatIsNotTheCertificates) {
  auto cert = make_self_signed({"localhost"});
  auto other = make_self_signed({"localhost"});
  ASSERT_TRUE(cert && other);

  // The certificate comes with its own key, which leaves the host as the one thing to refuse.
  ServerOptions by_name;
  by_name.host = "localhost";
  by_name.certificate = *cert;
  auto named = QuicServer::start(by_name);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind, ErrorKind::Address);
  EXPECT_EQ(named.error().message, "listen address localhost is not an IP literal");

  // Both certificates carry the same name, so the mismatch lies in the key pair alone.
  ServerOptions mismatched;
  mismatched.certificate = *cert;
  mismatched.certificate.key_pem = other->key_pem;
  auto refused = QuicServer::start(mismatched);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Certificate);
  EXPECT_EQ(refused.error().message.rfind("certificate: ", 0), 0u) << refused.error().message;
}

}  // namespace
}  // namespace quon_test_service
