/*
 * Builds X.509 certificates with OpenSSL. make() generates a P-256 key, fills in serial, validity,
 * subject, issuer and extensions, then signs with SHA-256 using either the new key (self-signed)
 * or the issuer's key. TestPki's factories only preset Options and call make(), and TestIdentity
 * keeps certificate and key in shared_ptrs and renders them as PEM through memory BIOs. Any
 * OpenSSL failure aborts the process after printing OpenSSL's error queue, so a caller never
 * receives a half-built identity.
 */
#include "tests/support/TestPki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testing_support {
namespace {

// Prints which step failed and OpenSSL's queued errors, then aborts: a test gets a crash with a
// reason instead of an empty identity.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "TestPki: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

std::shared_ptr<EVP_PKEY> makeKey() {
  // The caller owns the returned key; the shared_ptr frees it with EVP_PKEY_free once the last
  // identity holding it is gone.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "EC key generation");
  return {key, EVP_PKEY_free};
}

void addNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  // Empty values add no entry, which is how a TestSubject leaves out OU or O.
  if (value.empty()) return;
  check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0) == 1,
        "subject entry");
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  // ctx supplies the issuer and subject certificates that extensions such as the key identifiers
  // read; X509_add_ext stores a copy, so the local extension is freed.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

// issuer == nullptr: self-signed with the new key.
TestIdentity make(const TestIdentity* issuer, const TestPki::Options& options) {
  auto key = makeKey();
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  check(cert != nullptr, "X509_new");
  // The version value is zero-based: 2 means X.509 v3, which the extensions below need.
  check(X509_set_version(cert.get(), 2) == 1, "version");

  unsigned char serialBytes[16];
  check(RAND_bytes(serialBytes, sizeof serialBytes) == 1, "serial");
  // Clearing the top bit keeps the 128-bit serial positive once encoded; a first byte of 0xC3, for
  // example, becomes 0x43.
  serialBytes[0] &= 0x7f;  // positive
  BIGNUM* serial = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
  check(serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())), "serial");
  BN_free(serial);

  // Both bounds are offsets from now: by default one hour ago to 30 days ahead.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), options.notBeforeSeconds) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), options.notAfterSeconds) != nullptr, "notAfter");
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

  // Entries go in as O, then OU, then CN, each skipped when empty.
  X509_NAME* name = X509_get_subject_name(cert.get());
  addNameEntry(name, "O", options.subject.organization);
  addNameEntry(name, "OU", options.subject.organizationalUnit);
  addNameEntry(name, "CN", options.subject.commonName);
  // Without an issuer the certificate names itself as issuer and is signed with its own new key.
  X509* issuerCert = issuer ? issuer->certificate() : cert.get();
  EVP_PKEY* signingKey = issuer ? issuer->key() : key.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)) == 1, "issuer name");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuerCert, cert.get(), nullptr, nullptr, 0);
  // A non-empty keyUsage replaces the whole default text, so it must carry its own "critical" if
  // wanted.
  if (options.certificateAuthority) {
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), &ctx, NID_key_usage,
                 options.keyUsage.empty() ? "critical,keyCertSign,cRLSign,digitalSignature" : options.keyUsage);
  } else {
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &ctx, NID_key_usage,
                 options.keyUsage.empty() ? "critical,digitalSignature" : options.keyUsage);
  }
  std::string usages;
  if (options.serverAuth) usages += "serverAuth";
  // With both flags the text becomes "serverAuth,codeSigning"; with neither, no extended key usage
  // is added.
  if (options.codeSigning) usages += std::string(usages.empty() ? "" : ",") + "codeSigning";
  if (!usages.empty()) addExtension(cert.get(), &ctx, NID_ext_key_usage, usages);
  std::string altNames;
  for (const auto& dns : options.dnsNames) altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : options.ipAddresses) altNames += (altNames.empty() ? "IP:" : ",IP:") + ip;
  if (!altNames.empty()) addExtension(cert.get(), &ctx, NID_subject_alt_name, altNames);
  addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  // keyid:always makes OpenSSL fail, and so abort, when it cannot obtain the issuer's key
  // identifier.
  addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");

  // The signing key is EC, so this yields an ECDSA signature over SHA-256.
  check(X509_sign(cert.get(), signingKey, EVP_sha256()) > 0, "signing");
  // The returned identity shares ownership of cert and key, so copies of it point at the same
  // OpenSSL objects.
  return TestIdentity(cert, key);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied into the string before the BIO is
  // freed.
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(size));
  BIO_free(bio);
  return text;
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // close() flushes before good() is checked; empty text, as from an empty identity, still
  // truncates the file but yields false.
  return !text.empty() && out.good();
}

}  // namespace

std::string TestIdentity::certificatePem() const {
  // An empty identity renders as an empty string, which writeCertificate then reports as a
  // failure.
  if (!certificate_) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate_.get());
  return bioText(bio);
}

std::string TestIdentity::keyPem() const {
  if (!key_) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio);
}

TestIdentity TestIdentity::fromPemFiles(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> privateKey;
  if (FILE* in = std::fopen(certificate.c_str(), "rb")) {
    cert.reset(PEM_read_X509(in, nullptr, nullptr, nullptr), X509_free);
    std::fclose(in);
  }
  if (FILE* in = std::fopen(key.c_str(), "rb")) {
    privateKey.reset(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(in);
  }
  // If either file is missing or does not parse, the result is the default, empty identity.
  if (!cert || !privateKey) return {};
  return TestIdentity(std::move(cert), std::move(privateKey));
}

bool TestIdentity::writeCertificate(const std::filesystem::path& path) const {
  return writeText(path, certificatePem());
}

bool TestIdentity::writeKey(const std::filesystem::path& path) const { return writeText(path, keyPem()); }

TestIdentity TestPki::makeAnchor(const TestSubject& subject) {
  Options options;
  options.subject = subject;
  options.certificateAuthority = true;
  return make(nullptr, options);
}

TestIdentity TestPki::issue(const TestIdentity& issuer, const Options& options) {
  // Issuing under an empty identity aborts instead of producing a self-signed certificate.
  check(static_cast<bool>(issuer), "issuing under an empty identity");
  return make(&issuer, options);
}

TestIdentity TestPki::issueIntermediate(const TestIdentity& issuer, const TestSubject& subject) {
  Options options;
  options.subject = subject;
  options.certificateAuthority = true;
  return issue(issuer, options);
}

TestIdentity TestPki::issueLoopbackServer(const TestIdentity& issuer) {
  Options options;
  options.subject = {"127.0.0.1", "", "Tolvarin Test Server"};
  options.serverAuth = true;
  options.dnsNames = {"localhost"};
  options.ipAddresses = {"127.0.0.1"};
  return issue(issuer, options);
}

TestPki::Chain TestPki::makeCodeSigningChain(const std::string& leafOrganizationalUnit,
                                             const std::string& leafCommonName) {
  // Each of the three levels gets its own fresh key and is signed by the level above it.
  Chain chain;
  chain.anchor = makeAnchor({"Tolvarin Test Root CA", "", "Tolvarin Test"});
  chain.intermediate = issueIntermediate(chain.anchor, {"Tolvarin Test Intermediate CA", "", "Tolvarin Test"});
  Options leaf;
  leaf.subject = {leafCommonName, leafOrganizationalUnit, "Tolvarin Test"};
  leaf.codeSigning = true;
  chain.leaf = issue(chain.intermediate, leaf);
  return chain;
}

}  // namespace testing_support
