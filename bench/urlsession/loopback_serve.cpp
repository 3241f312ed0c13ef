// Serves one file over plain HTTP on 127.0.0.1 with the tests' loopback
// server, prints its URL on one line, and runs until its standard input
// closes; compare.sh downloads from it.
//
// Usage: bench_loopback_serve FILE

#include <cstdio>
#include <iostream>
#include <limits>

#include "tests/support/LoopbackServer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_loopback_serve FILE\n", stderr);
    return 2;
  }
  testing_support::LoopbackServer server;
  server.serveFile("/payload.bin", argv[1]);
  std::printf("%s\n", server.url("/payload.bin").c_str());
  std::fflush(stdout);
  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  return 0;
}
