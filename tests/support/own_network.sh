#!/bin/sh
# Runs a test program (the program tests: tests/CMakeLists.txt) with a network and a /dev/shm of its
# own where the machine allows it (root, with unshare and ip): its loopback ports (the program's
# command port, the decoder's ports, the MPUDP port), its interfaces and the program's named events
# are then its own, and such tests run side by side (tests/test_lanes.cmake drops their turns).
# Elsewhere it runs the program as it is, and those tests take turns.
# "own_network.sh --check" says by its exit status whether the tests get a network of their own.
# QM_TEST_SHARED_NETWORK=1 (when ctest reads the tests and runs them) keeps them in the machine's.
own() { [ -z "${QM_TEST_SHARED_NETWORK:-}" ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null 2>&1 && unshare -n -m true 2>/dev/null; }
if [ "$1" = --check ]; then
  own
  exit
fi
if own; then
  exec unshare -n -m sh -c 'ip link set lo up && mount -t tmpfs tmpfs /dev/shm && exec "$@"' own_network "$@"
fi
exec "$@"
