/*
 * Counts sockets whose remote port equals port and whose state is established ("01") or close-wait
 * ("08"), summed over the IPv4 and IPv6 kernel TCP tables.
 */
#include "tests/support/OpenConnections.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

int openConnectionsTo(int port) {
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first row of each table is a column header, so it is read and dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      // The port is the hex after the last colon, so a remote field ending ":1F90" gives 8080.
      const int remotePort = static_cast<int>(std::strtol(remote.c_str() + colon + 1, nullptr, 16));
      if (remotePort == port && (state == "01" || state == "08")) ++count;
    }
  }
  return count;
}

}  // namespace testing_support
