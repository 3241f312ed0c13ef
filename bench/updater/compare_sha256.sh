#!/bin/sh
# SHA-256 of a 64 MiB and a 1 GiB file as the updater computes it for a
# downloaded archive, against `openssl dgst -sha256` on the same file: both as
# whole processes, alternated, with the files in the page cache. Prints the
# median of the paired time ratios (updater / openssl; the target is at most 1.1).
#
#   bench/updater/compare_sha256.sh [build-dir] [runs]   (default build/release, 9)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
runs=${2:-9}
tool=$build/bench/updater/bench_updater_sha256
[ -x "$tool" ] || { echo "missing $tool (cmake --preset release && cmake --build --preset release --target bench_updater_sha256)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for mib in 64 1024; do
  file=$work/Tolvarin-$mib.zip
  head -c $((mib * 1048576)) /dev/urandom > "$file"
  [ "$("$tool" "$file" | cut -d' ' -f1)" = "$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)" ] ||
    { echo "the digests differ" >&2; exit 1; }
  echo "== $mib MiB"
  python3 "$root/bench/support/compare_processes.py" --runs "$runs" --check \
    updater "exec '$tool' '$file'" openssl "exec openssl dgst -sha256 '$file'"
  rm -f "$file"
done
