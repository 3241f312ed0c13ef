#pragma once

// Certificates made at test time with OpenSSL: a self-signed anchor, and
// intermediates and leaves issued under it, each with a fresh P-256 key.
// Nothing is read from the system's trust store and nothing lives longer
// than the objects (write them to a TempDir when a tool needs files).
//
// Thread rule: any thread; identities are immutable once made.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// A certificate with its private key.
class TestIdentity {
 public:
  TestIdentity() = default;
  TestIdentity(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key)
      : certificate_(std::move(certificate)), key_(std::move(key)) {}

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  explicit operator bool() const { return certificate_ && key_; }
  // An identity read from PEM files; empty when either cannot be read.
  static TestIdentity fromPemFiles(const std::filesystem::path& certificate, const std::filesystem::path& key);

  std::string certificatePem() const;
  std::string keyPem() const;  // unencrypted PKCS#8
  // Write PEM files (creating folders as needed); false when writing fails.
  bool writeCertificate(const std::filesystem::path& path) const;
  bool writeKey(const std::filesystem::path& path) const;

 private:
  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
};

struct TestSubject {
  std::string commonName;
  std::string organizationalUnit;  // empty: no OU in the subject
  std::string organization;        // empty: no O in the subject
};

class TestPki {
 public:
  struct Options {
    TestSubject subject;
    bool certificateAuthority = false;  // basicConstraints CA:TRUE, keyCertSign
    bool serverAuth = false;            // extendedKeyUsage serverAuth
    bool codeSigning = false;           // extendedKeyUsage codeSigning
    std::string keyUsage;               // keyUsage extension text; empty: the usual one for the kind
    std::vector<std::string> dnsNames;  // subjectAltName DNS entries
    std::vector<std::string> ipAddresses;
    long notBeforeSeconds = -3600;  // relative to now
    long notAfterSeconds = 30L * 24 * 3600;
  };

  // A self-signed certificate authority (a trust anchor).
  static TestIdentity makeAnchor(const TestSubject& subject);
  // A certificate signed by issuer's key, with issuer as its issuer name.
  static TestIdentity issue(const TestIdentity& issuer, const Options& options);
  // A CA certificate signed by issuer.
  static TestIdentity issueIntermediate(const TestIdentity& issuer, const TestSubject& subject);
  // A TLS server certificate for 127.0.0.1 and localhost.
  static TestIdentity issueLoopbackServer(const TestIdentity& issuer);

  // anchor -> intermediate -> leaf; the leaf is a code-signing certificate
  // whose subject carries the given OU (the signing team).
  struct Chain {
    TestIdentity anchor;
    TestIdentity intermediate;
    TestIdentity leaf;
  };
  static Chain makeCodeSigningChain(const std::string& leafOrganizationalUnit,
                                    const std::string& leafCommonName = "Tolvarin Test Signer");
};

}  // namespace testing_support
