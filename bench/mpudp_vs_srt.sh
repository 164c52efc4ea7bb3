#!/usr/bin/env bash
# Compares MPUDP with SRT through the same loopback impairment relay, with the same seeds: a 4000 kbit/s
# stream of 1316-byte packets for 20 s, 2, 5, 10 and 20 % loss in both directions on one path, and for
# MPUDP also two paths with 20 % loss on the first, at ack_to 150 and 1200 ms; SRT's latency is
# ack_to + 50 ms. For each run it prints the share delivered, the share delivered within ack_to + 50 ms
# of the hand-over to the transport (plus 10 ms for the relay, the hops and the threads' turns), the median, 99th-percentile and worst delay, and the wire bytes (both ways
# through the relay) per payload byte.
#
#   bench/mpudp_vs_srt.sh [BUILD_DIR] [SECONDS] [KBPS] [SEED]
#
# Needs srt-live-transmit (Debian's srt-tools, installed by scripts/setup.sh) and the program
# mpudp_delivery of BUILD_DIR (default build/release; built here when ninja is at hand).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
seconds="${2:-20}"
kbps="${3:-4000}"
seed="${4:-20}"

if command -v ninja >/dev/null 2>&1 && [ -f "$build/build.ninja" ]; then
  ninja -C "$build" mpudp_delivery >/dev/null
fi
prog="$build/bench/mpudp_delivery"
[ -x "$prog" ] || { echo "mpudp_vs_srt: $prog is missing (build the target mpudp_delivery)" >&2; exit 1; }
command -v srt-live-transmit >/dev/null 2>&1 || {
  echo "mpudp_vs_srt: srt-live-transmit is missing (apt-get install srt-tools)" >&2; exit 1; }

# One run: the program's closing line only (the net layer's log and SRT's warnings go elsewhere).
run() { "$prog" "$@" 2>/dev/null | grep -E '^(mpudp|srt) ' | tail -n 1 || echo "$1 run failed: $*"; }

echo "stream: ${kbps} kbit/s of 1316-byte packets for ${seconds} s, relay seed ${seed};" \
  "within = delivered within ack_to + 50 ms of the hand-over, plus 10 ms for the relay and the hops"
for ack in 150 1200; do
  echo
  echo "== ack_to ${ack} ms, budget $((ack + 50)) ms =="
  echo "-- MPUDP --"
  for loss in 0.02 0.05 0.10 0.20; do run mpudp "$ack" "$loss" 1 "$seconds" "$kbps" "$seed"; done
  run mpudp "$ack" 0.20 2 "$seconds" "$kbps" "$seed"
  echo "   (the same two paths with each flow's window held at 75, as the multi-path test holds it)"
  run mpudp "$ack" 0.20 2 "$seconds" "$kbps" "$seed" MPUDP_CWND_MIN=75 MPUDP_CWND_MAX=75
  echo "-- SRT (latency $((ack + 50)) ms) --"
  for loss in 0.02 0.05 0.10 0.20; do run srt "$ack" "$loss" "$seconds" "$kbps" "$seed"; done
done
