#!/usr/bin/env bash
# Decoding a 1 h MP3 to 16 kHz mono and Opus-encoding 1 h of 16 kHz mono,
# side by side with the ffmpeg program on the same machine in the same run.
#
#   cmake --build build --target bench_audio_codecs && bash bench/audio_codecs.sh
#
# Each pair runs interleaved in one run (ours, ffmpeg, ours, ffmpeg ...) and
# prints both, the per-round ratio and peak memory in MiB.
# Goals: decoding at most 1.0 x ffmpeg's time; encoding at most 1.0 x.
# Needs ffmpeg, espeak-ng and GNU time. Writes only into a temporary folder
# (the 1 h inputs are made there on every run).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${SORVANTA_BUILD_DIR:-$ROOT/build}"
BIN="$BUILD/bench/bench_audio_codecs"
[ -x "$BIN" ] || { echo "build bench_audio_codecs first" >&2; exit 1; }
for tool in ffmpeg espeak-ng /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK"
export TMPDIR="$WORK"
unset SORVANTA_LOG

# One hour of speech: a spoken paragraph looped, as a 44.1 kHz stereo 128 kbit/s
# MP3 (a typical recording) and as the pipeline's 16 kHz mono WAV.
espeak-ng -w "$DATA/para.wav" "The meeting started with a short review of last week's numbers. \
Sales were up in the north and flat in the south, and the team agreed to look again at pricing \
before the end of the month. Then we talked about hiring, the new office and the schedule for the launch."
  ffmpeg -hide_banner -loglevel error -y -stream_loop -1 -i "$DATA/para.wav" -t 3600 -ar 44100 -ac 2 \
    -c:a libmp3lame -b:a 128k "$DATA/speech-1h.mp3"
ffmpeg -hide_banner -loglevel error -y -i "$DATA/speech-1h.mp3" -ac 1 -ar 16000 -c:a pcm_s16le "$DATA/speech-1h-16k.wav"

echo "## Decoding 1 h of MP3 (44.1 kHz stereo, 128 kbit/s) to 16 kHz mono"
python3 "$ROOT/bench/interleave.py" --runs "${RUNS:-5}" --warmup 1 \
  "sorvanta decode_audio_file" -- "$BIN" decode "$DATA/speech-1h.mp3" \
  ::: "ffmpeg -ac 1 -ar 16000 -f f32le" -- ffmpeg -v error -i "$DATA/speech-1h.mp3" -ac 1 -ar 16000 -f f32le -y /dev/null

echo
echo "## Opus in Ogg of 1 h of 16 kHz mono (24 kbit/s, 20 ms frames, VoIP)"
python3 "$ROOT/bench/interleave.py" --runs "${RUNS:-3}" --warmup 0 \
  "sorvanta encode_opus_ogg (incl. reading the WAV)" -- "$BIN" encode "$DATA/speech-1h-16k.wav" "$WORK/ours.ogg" \
  ::: "ffmpeg -c:a libopus" -- ffmpeg -v error -i "$DATA/speech-1h-16k.wav" -c:a libopus -b:a 24k -frame_duration 20 \
      -application voip -f ogg -y "$WORK/theirs.ogg"
echo
"$BIN" encode "$DATA/speech-1h-16k.wav" "$WORK/ours.ogg"
echo "ffmpeg output: $(stat -c %s "$WORK/theirs.ogg") bytes"
