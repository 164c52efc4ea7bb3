#!/usr/bin/env bash
# The program's rate on impaired paths, the whole table: every case of bench/path_rate (random and
# bursty loss both ways over MPUDP and over UDP with the decoder's resend requests, 30 % over MPUDP, a
# 3 Mbit/s cap clean and with 5 % loss, outages of 3 s and 10 s at latency 1 s and 3 s), each run in a
# process and network namespace of its own, JOBS of them side by side. One table row per case (the
# columns are described at the top of bench/path_rate.cpp). Needs root for the namespaces.
#
#   bench/path_rate.sh [BUILD_DIR] [SECONDS] [JOBS] [PROGRAM] [CASE ...]
#
# BUILD_DIR (default build/release) holds path_rate and the program (built here when ninja is at hand);
# SECONDS defaults to 90; JOBS to 4 (each run codes a 720 x 480 source: about half a processor);
# PROGRAM to the build's qmencoder (another build's, to compare); CASEs to the whole table. The figures
# depend on the machine: a busy one codes below the target whatever the path.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
seconds="${2:-90}"
jobs="${3:-4}"
program="${4:-$build/qmencoder}"
shift $(( $# < 4 ? $# : 4 ))

if command -v ninja >/dev/null 2>&1 && [ -f "$build/build.ninja" ]; then
  ninja -C "$build" path_rate qmencoder >/dev/null
fi
prog="$build/bench/path_rate"
[ -x "$prog" ] || { echo "path_rate.sh: $prog is missing (build the target path_rate)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "path_rate.sh: the runs make network namespaces: run as root" >&2; exit 1; }

cases=("$@")
[ ${#cases[@]} -gt 0 ] || mapfile -t cases < <("$prog" list)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "| via | path | latency | kbit/s, last 30 s | least 3-s mean from 5 s | delivered | within latency | extra delay p99 / worst | back at 90 % | Bandwidth lines |"
echo "|---|---|---|---|---|---|---|---|---|---|"
i=0
for c in "${cases[@]}"; do
  i=$((i + 1))
  mkdir -p "$work/$c"
  # Each run its own settings folder and interface address.
  (QM_DATA_DIR="$work/$c" "$prog" "$c" "$seconds" PROGRAM="$program" ADDRESS="10.67.$i.1" >"$work/$c.out" 2>"$work/$c.err" ||
     echo "| $c | failed: $(tail -1 "$work/$c.err") |" >"$work/$c.out") &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
wait
for c in "${cases[@]}"; do grep '^|' "$work/$c.out" || true; done
