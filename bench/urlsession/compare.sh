#!/usr/bin/env bash
# Downloads the same 100 MB file from a loopback HTTP server with URLSession
# (bench_urlsession_fetch) and with `curl -s -o`, both as whole processes,
# alternated, and prints the median of the paired time ratios (URLSession /
# curl; the target is at most 1.25, i.e. at least 0.8 of curl's throughput).
#
#   bench/urlsession/compare.sh [build-dir] [runs]   (default build/release, 9)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
runs="${2:-9}"
fetch="$build/bench/urlsession/bench_urlsession_fetch"
serve="$build/bench/urlsession/bench_loopback_serve"
if [ ! -x "$fetch" ] || [ ! -x "$serve" ]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target bench_urlsession_fetch bench_loopback_serve)
fi
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
work="$(mktemp -d)"
size=$((100 * 1024 * 1024))
head -c "$size" /dev/urandom > "$work/payload.bin"
# The server runs until its standard input, this script's end of the
# coprocess pipe, closes.
coproc server { exec "$serve" "$work/payload.bin"; }
trap 'exec {server[1]}>&-; wait "$server_PID" 2>/dev/null; rm -rf "$work"' EXIT
read -r url <&"${server[0]}"
python3 "$root/bench/support/compare_processes.py" --runs "$runs" --check \
  URLSession "exec '$fetch' '$url' $size" "curl -o" "exec curl -s -o '$work/curl.bin' '$url'"
