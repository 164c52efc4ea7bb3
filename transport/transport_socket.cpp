/*
 * Creates an IPv4 socket and sets its options before the caller can bind or connect it.
 */
#include "transport/transport_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int OpenTransportSocket(int type) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (fd == 0) {
    // The copy takes the lowest free number from 1 up; 0 is closed even if copying fails.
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
