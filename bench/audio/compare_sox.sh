#!/usr/bin/env bash
# Offline rendering of a 30-minute sound session (a 65-second stereo 44.1 kHz
# MP3, two players, a round every 60 s) against `sox -m` mixing the same two
# streams, decoded beforehand, both as whole processes, alternated; then peak
# memory while two players play a 10-minute stereo MP3.
#
#   bench/audio/compare_sox.sh [build-dir]   (default build/release)
set -euo pipefail
build=${1:-build/release}
session=$build/bench/audio/bench_audio_session
memory=$build/bench/audio/bench_audio_memory
for tool in "$session" "$memory"; do
  [ -x "$tool" ] || { echo "missing $tool (cmake --preset release && cmake --build --preset release --target bench_audio_session bench_audio_memory)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 65-second stereo file with content in every frame.
sox -n -r 44100 -c 2 -b 16 "$work/round.wav" synth 65 pluck 220 pluck 330 tremolo 3 40 gain -6
sox "$work/round.wav" -C 192 "$work/round.mp3"
# sox gets the decoded file; its two inputs are the two players' streams.
sox "$work/round.mp3" "$work/decoded.wav"
sox "$work/decoded.wav" "$work/slot.wav" pad 0 55                 # one round every 120 s per player
sox "$work/slot.wav" "$work/even.wav" repeat 15 trim 0 1805         # rounds 0, 2, 4, ...
sox "$work/even.wav" "$work/odd.wav" pad 60 trim 0 1805             # rounds 1, 3, 5, ...

# Both as whole processes, alternated; the median of the paired time ratios
# (ours, decoding included, / sox -m).
python3 "$(dirname "$0")/../support/compare_processes.py" --runs 5 --check \
  "session render (30 min, 2 players)" "exec '$session' '$work/round.mp3' 30 60" \
  "sox -m" "exec sox -m '$work/even.wav' '$work/odd.wav' -n"

sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 600 pluck 220 pluck 330 tremolo 3 40 gain -6
sox "$work/long.wav" -C 192 "$work/long.mp3"
rm "$work/long.wav"
"$memory" "$work/long.mp3"
