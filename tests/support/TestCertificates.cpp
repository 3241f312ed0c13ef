/*
 * Makes a fresh CA and a loopback server certificate it issued, then writes both as PEM files into
 * the private folder.
 */
#include "tests/support/TestCertificates.h"

namespace testing_support {

TestCertificates::TestCertificates()
    : ca_(TestPki::makeAnchor({"Tolvarin Test CA", "", "Tolvarin Test"})), server_(TestPki::issueLoopbackServer(ca_)) {
  ca_.writeCertificate(caFile());
  server_.writeCertificate(serverCertificateFile());
  server_.writeKey(serverKeyFile());
}

}  // namespace testing_support
