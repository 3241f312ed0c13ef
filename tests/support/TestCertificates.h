#pragma once

// A test certificate authority and a TLS server certificate for 127.0.0.1
// and localhost issued by it, written as PEM files into a private TempDir:
// give caFile() to a client that should trust the server, and the server
// files to LoopbackServer's HTTPS mode. The files go away with the object.
//
// Thread rule: any thread; immutable once made.

#include <filesystem>

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace testing_support {

class TestCertificates {
 public:
  TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const TestIdentity& ca() const { return ca_; }
  const TestIdentity& server() const { return server_; }
  std::filesystem::path caFile() const { return dir_ / "ca.pem"; }
  std::filesystem::path serverCertificateFile() const { return dir_ / "server.pem"; }
  std::filesystem::path serverKeyFile() const { return dir_ / "server-key.pem"; }

 private:
  TempDir dir_;
  TestIdentity ca_;
  TestIdentity server_;
};

}  // namespace testing_support
