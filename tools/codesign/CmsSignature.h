#pragma once

// Detached CMS (PKCS#7 signed-data) signatures over a byte string, in DER.
//
// sign: made with the leaf certificate's private key; carries the leaf and
// the given intermediates so a verifier needs only the trust anchor.
//
// verify: succeeds only when the signature is well formed, has exactly one
// signer, its digest and signature match the bytes, and the signer's
// certificate chains (through the certificates the signature carries) to a
// certificate of the anchor text (PEM), with every certificate of the chain valid
// now, and the signer's certificate is fit for code signing (digitalSignature
// key usage, codeSigning extended key usage, not a CA). It then reports the
// leaf's subject OU values.
//
// Threads: any thread; calls share no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct SigningIdentity {
  std::filesystem::path key;                 // PEM private key of the leaf
  std::filesystem::path certificate;         // PEM leaf certificate
  std::vector<std::filesystem::path> chain;  // PEM files of intermediates (each may hold several)
};

struct CmsSignResult {
  std::optional<std::string> der;
  std::string error;
};

struct CmsVerifyResult {
  bool ok = false;
  std::string error;
  std::vector<std::string> leafOrganizationalUnits;
};

class CmsSignature {
 public:
  static CmsSignResult sign(std::string_view content, const SigningIdentity& identity);
  static CmsVerifyResult verify(std::string_view der, std::string_view content, std::string_view anchorPem);
};

}  // namespace tools
