#include "tools/codesign/CmsSignature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

namespace tools {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

void freeCertStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using CertStack = std::unique_ptr<STACK_OF(X509), Deleter<freeCertStack>>;

std::string lastError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!code) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

Bio memoryBio(std::string_view bytes) {
  if (bytes.size() > INT_MAX) return Bio(nullptr);
  return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Bio fileBio(const std::filesystem::path& path) { return Bio(BIO_new_file(path.c_str(), "rb")); }

bool appendCertificates(const std::filesystem::path& path, STACK_OF(X509) * stack) {
  Bio in = fileBio(path);
  if (!in) return false;
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
    sk_X509_push(stack, cert);
    ++count;
  }
  ERR_clear_error();  // the end of the file reads as an error
  return count > 0;
}

// Adds every certificate of the PEM text to the store; false when there is
// none or one cannot be read.
bool addAnchors(X509_STORE* store, std::string_view pem) {
  Bio in = memoryBio(pem);
  if (!in) return false;
  int added = 0;
  while (Cert cert{PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store, cert.get()) != 1) return false;
    ++added;
  }
  // The loop ends at the end of the text, which OpenSSL reports as an error.
  ERR_clear_error();
  return added > 0;
}

std::vector<std::string> organizationalUnits(X509* cert) {
  std::vector<std::string> units;
  X509_NAME* subject = X509_get_subject_name(cert);
  for (int at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); at >= 0;
       at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, at)) {
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (length < 0) {
      units.emplace_back();  // unreadable: counts, and never matches
      continue;
    }
    units.emplace_back(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
  }
  return units;
}

// Why the certificate that made a signature may not sign code, or empty when
// it may: it must be meant for signatures (digitalSignature key usage), for
// code (codeSigning extended key usage), and be no certificate authority. A
// TLS server certificate or an intermediate under the anchor chains as well
// as a signing certificate does, so the chain alone says nothing of this.
std::string unfitForCodeSigning(X509* leaf) {
  const uint32_t flags = X509_get_extension_flags(leaf);
  if (flags & EXFLAG_INVALID) return "its extensions cannot be read";
  if (X509_check_ca(leaf) != 0) return "it is a certificate authority";
  if (!(flags & EXFLAG_KUSAGE) || !(X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE)) {
    return "its key usage does not include digital signatures";
  }
  if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN)) {
    return "its extended key usage does not include code signing";
  }
  return {};
}

}  // namespace

CmsSignResult CmsSignature::sign(std::string_view content, const SigningIdentity& identity) {
  ERR_clear_error();
  Bio keyIn = fileBio(identity.key);
  Key key(keyIn ? PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return {std::nullopt, lastError("cannot read the signing key " + identity.key.string())};
  Bio certIn = fileBio(identity.certificate);
  Cert cert(certIn ? PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return {std::nullopt, lastError("cannot read the certificate " + identity.certificate.string())};
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return {std::nullopt, lastError("the key does not belong to the certificate")};
  }
  CertStack chain(sk_X509_new_null());
  for (const auto& path : identity.chain) {
    if (!appendCertificates(path, chain.get())) return {std::nullopt, "cannot read the chain " + path.string()};
  }
  Bio data = memoryBio(content);
  if (!data) return {std::nullopt, "content too large"};
  Cms cms(CMS_sign(cert.get(), key.get(), chain.get(), data.get(), CMS_DETACHED | CMS_BINARY));
  if (!cms) return {std::nullopt, lastError("cannot sign")};
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) return {std::nullopt, lastError("cannot encode")};
  char* bytes = nullptr;
  long length = BIO_get_mem_data(out.get(), &bytes);
  return {std::string(bytes, static_cast<size_t>(length)), {}};
}

CmsVerifyResult CmsSignature::verify(std::string_view der, std::string_view content, std::string_view anchorPem) {
  ERR_clear_error();
  CmsVerifyResult result;
  Bio in = memoryBio(der);
  Cms cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get())) {
    result.error = lastError("the signature is not a detached CMS signature");
    return result;
  }
  if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
    result.error = "the signature must have exactly one signer";
    return result;
  }
  // First the signature over the bytes; the chain is checked below against
  // the anchor alone, so nothing else (no system store) is ever trusted.
  Bio data = memoryBio(content);
  if (!data ||
      CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    result.error = lastError("the signature does not match the resources");
    return result;
  }
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  X509* leaf = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  if (!leaf) {
    result.error = "the signature does not carry its signer's certificate";
    return result;
  }

  Store store(X509_STORE_new());
  if (!store || !addAnchors(store.get(), anchorPem)) {
    result.error = lastError("cannot read the trust anchor");
    return result;
  }
  CertStack carried(CMS_get1_certs(cms.get()));
  StoreContext context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf, carried.get()) != 1) {
    result.error = lastError("cannot check the certificate chain");
    return result;
  }
  if (X509_verify_cert(context.get()) != 1) {
    result.error = std::string("the certificate chain is not trusted: ") +
                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    ERR_clear_error();
    return result;
  }
  if (std::string why = unfitForCodeSigning(leaf); !why.empty()) {
    result.error = "the signer's certificate may not sign code: " + why;
    return result;
  }
  result.ok = true;
  result.leafOrganizationalUnits = organizationalUnits(leaf);
  return result;
}

}  // namespace tools
