#!/usr/bin/env bash
# MPUDP beside SRT through the same loopback loss relay, in one run: a 4000 kbit/s stream of 1316-byte
# packets, the latency setting 1000 ms, MPUDP with its default (automatic) timing: one path at 0, 2, 5,
# 10, 20 and 30 % loss both ways, 5 % at a 200 ms round trip, 20 % at a 100 ms round trip, 10 % with the
# manual timing (ack 150 ms), two paths (20 % and 0 %), and two paths of which the one carrying the
# stream is silent for 3 s; SRT (latency 1000 ms) on the single-path cases. Both are measured from their
# connection: the stream's packets count once one has passed (MPUDP's first echoes answered, SRT's
# handshake done), so that both start at the same point; WARMUP=0 among the KEY=VALUE arguments counts
# from the stream's first packet, the connection's set-up included. One table row per case and seed:
# share delivered, share delivered within the latency of the hand-over (of the whole stream and of its
# first second; SRT: plus its one-way time and 100 ms, as it hands a packet on when its latency has
# passed) and within 500 ms, median and 99th-percentile delay, goodput.
#
#   bench/mpudp_vs_srt.sh [BUILD_DIR] [SECONDS] [KBPS] [SEEDS] [KEY=VALUE ...]
#
# SEEDS is one relay seed or several separated by commas (default 20); KEY=VALUE arguments go to the
# program (ONLY=10 for the 30 % case alone, SRT=0, WARMUP=0, ...). Needs the program mpudp_delivery of
# BUILD_DIR (default build/release; built here when ninja is at hand) and, for the SRT rows,
# srt-live-transmit (Debian's srt-tools, installed by scripts/setup.sh).
# The figures depend on the machine: a busy one shows later deliveries.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
seconds="${2:-30}"
kbps="${3:-4000}"
seeds="${4:-20}"
shift $(( $# < 4 ? $# : 4 ))

if command -v ninja >/dev/null 2>&1 && [ -f "$build/build.ninja" ]; then
  ninja -C "$build" mpudp_delivery >/dev/null
fi
prog="$build/bench/mpudp_delivery"
[ -x "$prog" ] || { echo "mpudp_vs_srt: $prog is missing (build the target mpudp_delivery)" >&2; exit 1; }

# The table only (the net layer's log goes elsewhere), its heading once.
first=1
for seed in ${seeds//,/ }; do
  "$prog" table "$seconds" "$kbps" "$seed" "$@" 2>/dev/null | grep -E '^(\||[0-9])' |
    if [ $first = 1 ]; then cat; else grep -v -E '^(\| who|\|---|[0-9])'; fi
  first=0
done
