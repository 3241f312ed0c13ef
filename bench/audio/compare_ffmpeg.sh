#!/usr/bin/env bash
# Decoding throughput against `ffmpeg -threads 1 -f null` on the same
# 10-minute stereo files (MP3, FLAC, Ogg Vorbis, AAC in M4A), both as whole
# processes, alternated A B A B; prints the median of the paired ratios
# (ffmpeg's time over ours: above 1 means we decode faster). Then the open
# time and memory of two players on a 60-minute MP3.
#
#   bench/audio/compare_ffmpeg.sh [build-dir] [runs]   (default build/release, 5)
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
decode=$build/bench/audio/bench_audio_decode
memory=$build/bench/audio/bench_audio_memory
for tool in "$decode" "$memory"; do
  [ -x "$tool" ] || { echo "missing $tool (cmake --preset release && cmake --build --preset release --target bench_audio_decode bench_audio_memory)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source_args=(-f lavfi -i "sine=frequency=220:sample_rate=44100:duration=600" -f lavfi
             -i "sine=frequency=331:sample_rate=44100:duration=600" -filter_complex amerge=inputs=2)
ffmpeg -nostdin -v error -y "${source_args[@]}" -c:a libmp3lame -b:a 192k "$work/a.mp3"
ffmpeg -nostdin -v error -y "${source_args[@]}" -c:a flac "$work/a.flac"
ffmpeg -nostdin -v error -y "${source_args[@]}" -c:a libvorbis -q:a 5 "$work/a.ogg"
ffmpeg -nostdin -v error -y "${source_args[@]}" -c:a aac -b:a 160k "$work/a.m4a"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
for file in "$work"/a.mp3 "$work"/a.flac "$work"/a.ogg "$work"/a.m4a; do
  ratios=$(for i in $(seq "$runs"); do
    ours=$(seconds "$decode" "$file")
    theirs=$(seconds ffmpeg -nostdin -threads 1 -i "$file" -f null -)
    echo "$theirs / $ours" | bc -l
  done | median)
  printf '%s: throughput vs ffmpeg -f null (one thread) = %.2f\n' "${file##*.}" "$ratios"
done

ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=220:sample_rate=44100:duration=3600" -ac 2 \
  -c:a libmp3lame -b:a 192k "$work/long.mp3"
"$memory" "$work/long.mp3"
