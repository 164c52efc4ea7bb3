// Large receive buffers for the test peers: a peer slowed down by a sanitizer or a loaded machine
// must not lose datagrams in its own socket, or a test would see losses the stream never had.
#pragma once

#include <sys/socket.h>

namespace qmtest {

// Asks for bytes of receive buffer, past the system's limit where the process may (as root), else
// up to that limit.
inline void SetLargeReceiveBuffer(int fd, int bytes) {
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace qmtest
