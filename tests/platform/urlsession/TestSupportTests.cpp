/*
 * Checks the test-support helpers themselves. It verifies the generated code-signing PKI with
 * OpenSSL chain verification. It also drives LoopbackServer over HTTP and HTTPS from an httplib
 * client, covering request counting and the release of stalled requests on stop.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/x509_vfy.h>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestPki.h"

using namespace testing_support;

namespace {

// Verifies leaf against anchor (trusted) with the given untrusted intermediates.
int verify(const TestIdentity& anchor, const TestIdentity& leaf, std::vector<X509*> intermediates = {}) {
  // Only the anchor goes into the trusted store; intermediates ride in an untrusted stack under
  // strict mode. sk_X509_free frees just the stack, leaving the certificates with their
  // identities.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, anchor.certificate());
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (X509* cert : intermediates) sk_X509_push(chain, cert);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf.certificate(), chain);
  X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_X509_STRICT);
  int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  sk_X509_free(chain);
  X509_STORE_free(store);
  return result;
}

std::string subjectField(const TestIdentity& identity, int nid) {
  // The zeroed buffer gives an empty string when the field is absent; longer values are cut to 255
  // characters.
  char buffer[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(identity.certificate()), nid, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

TEST(TestPki, CodeSigningChainVerifiesThroughItsIntermediateOnly) {
  auto chain = TestPki::makeCodeSigningChain("TEAM42");
  EXPECT_EQ(subjectField(chain.leaf, NID_organizationalUnitName), "TEAM42");
  EXPECT_EQ(verify(chain.anchor, chain.leaf, {chain.intermediate.certificate()}), X509_V_OK);
  // Without the intermediate, the leaf has no path to the anchor. A second chain with the same
  // team name has a different anchor, so it rejects this leaf.
  EXPECT_NE(verify(chain.anchor, chain.leaf), X509_V_OK) << "the intermediate is needed";
  auto stranger = TestPki::makeCodeSigningChain("TEAM42");
  EXPECT_NE(verify(stranger.anchor, chain.leaf, {chain.intermediate.certificate()}), X509_V_OK);
  EXPECT_NE(chain.leaf.keyPem().find("BEGIN PRIVATE KEY"), std::string::npos);
}

TEST(LoopbackServer, ServesRedirectsCountsAndAnswers404ForUnknownPaths) {
  LoopbackServer server;
  server.serve("/a", "hello");
  server.serve("/missing", "gone", 404, "text/plain");
  server.redirect("/r", "/a");
  httplib::Client client("127.0.0.1", server.port());
  client.set_follow_location(true);

  // The redirect is followed, and /r?x=1 is counted under the path /r alone. The four counted
  // requests are /r, /a, /missing and /nowhere.
  auto ok = client.Get("/r?x=1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  auto missing = client.Get("/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto unknown = client.Get("/nowhere");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  EXPECT_EQ(server.requestCount("/r"), 1);
  EXPECT_EQ(server.requestCount("/a"), 1);
  EXPECT_EQ(server.requestCount("/nowhere"), 1);
  EXPECT_EQ(server.totalRequests(), 4);
  EXPECT_TRUE(server.url("/a").starts_with("http://127.0.0.1:"));
}

TEST(LoopbackServer, HttpsIsTrustedOnlyWithTheTestCa) {
  TestCertificates certificates;
  LoopbackServer server(certificates);
  server.serve("/s", "secret");
  ASSERT_TRUE(server.url("/s").starts_with("https://127.0.0.1:"));

  httplib::SSLClient trusting("127.0.0.1", server.port());
  trusting.set_ca_cert_path(certificates.caFile().c_str());
  trusting.enable_server_certificate_verification(true);
  auto ok = trusting.Get("/s");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "secret");

  // Without the test CA file, the server's certificate cannot be verified, so Get yields no
  // response.
  httplib::SSLClient stranger("127.0.0.1", server.port());
  stranger.enable_server_certificate_verification(true);
  EXPECT_FALSE(stranger.Get("/s"));
}

TEST(LoopbackServer, StopReleasesStalledRequests) {
  LoopbackServer server;
  server.stall("/hang");
  std::thread client([&] {
    httplib::Client c("127.0.0.1", server.port());
    c.Get("/hang");
  });
  while (server.stalledNow() == 0) std::this_thread::yield();
  server.stop();
  client.join();
  EXPECT_EQ(server.requestCount("/hang"), 1);
}
