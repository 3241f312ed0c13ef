#!/usr/bin/env bash
# Runs the URLSession download benchmark (release build) and prints the
# throughput of URLSession and of `curl -o` on the same 100 MB loopback file
# from the same run, with their ratio (URLSession / curl; the target is at
# least 0.8). Usage: bench/urlsession/compare.sh [path/to/bench_urlsession]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
binary="${1:-$root/build/release/bench/urlsession/bench_urlsession}"
if [ ! -x "$binary" ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target bench_urlsession)
fi
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$binary" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r["bytes_per_second"] for r in runs if r.get("aggregate_name") == "median"}
ours = median["BM_URLSessionDownload/min_time:2.000/real_time"]
peer = median["BM_CurlCommandDownload/min_time:2.000/real_time"]
mb = 1024 * 1024
print(f"URLSession download: {ours / mb:8.1f} MiB/s")
print(f"curl -o            : {peer / mb:8.1f} MiB/s")
print(f"ratio (URLSession / curl -o): {ours / peer:.2f}")
PY
