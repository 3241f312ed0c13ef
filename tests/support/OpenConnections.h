#pragma once

// Counting a machine's TCP connections to a port, from /proc/net/tcp and
// /proc/net/tcp6, for tests that check a client gives its connections back.
//
// Thread rule: any thread; reads the kernel's tables as they are now.

namespace testing_support {

// Sockets of this machine connected to port that this side has not closed
// yet (established, or closed by the peer and waiting for us).
int openConnectionsTo(int port);

}  // namespace testing_support
