#include "transport/transport_socket.h"

#include "transport/test_access.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {
// The tests' control of the sockets that fail (FailTransportSocketForTest); 0: none fails.
std::atomic<int> gSocketsBeforeFailure{0};
}  // namespace

void FailTransportSocketForTest(int nth) { gSocketsBeforeFailure.store(nth); }

int OpenTransportSocket(int type) {
  for (int n = gSocketsBeforeFailure.load(); n > 0;)
    if (gSocketsBeforeFailure.compare_exchange_weak(n, n - 1) && n == 1) return -1;
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (fd == 0) {
    const int other = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    if (other < 0) return -1;
    fd = other;
  }
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
