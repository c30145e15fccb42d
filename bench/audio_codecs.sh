#!/usr/bin/env bash
# Decoding a 1 h MP3 to 16 kHz mono and Opus-encoding 1 h of 16 kHz mono,
# side by side with the ffmpeg program on the same machine in the same run.
#
#   cmake --build build --target bench_audio_codecs && bash bench/audio_codecs.sh
#
# Needs ffmpeg, espeak-ng and hyperfine; /usr/bin/time adds peak memory.
# The 1 h inputs are generated once under BUILD/bench-data.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${SORVANTA_BUILD_DIR:-$ROOT/build}"
BIN="$BUILD/bench/bench_audio_codecs"
[ -x "$BIN" ] || { echo "build bench_audio_codecs first" >&2; exit 1; }
for tool in ffmpeg espeak-ng hyperfine; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
DATA="$BUILD/bench-data"
mkdir -p "$DATA"
unset SORVANTA_LOG

# One hour of speech: a spoken paragraph looped, as a 44.1 kHz stereo 128 kbit/s
# MP3 (a typical recording) and as the pipeline's 16 kHz mono WAV.
if [ ! -f "$DATA/speech-1h.mp3" ]; then
  espeak-ng -w "$DATA/para.wav" "The meeting started with a short review of last week's numbers. \
Sales were up in the north and flat in the south, and the team agreed to look again at pricing \
before the end of the month. Then we talked about hiring, the new office and the schedule for the launch."
  ffmpeg -hide_banner -loglevel error -y -stream_loop -1 -i "$DATA/para.wav" -t 3600 -ar 44100 -ac 2 \
    -c:a libmp3lame -b:a 128k "$DATA/speech-1h.mp3"
fi
if [ ! -f "$DATA/speech-1h-16k.wav" ]; then
  ffmpeg -hide_banner -loglevel error -y -i "$DATA/speech-1h.mp3" -ac 1 -ar 16000 -c:a pcm_s16le "$DATA/speech-1h-16k.wav"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

echo "## Decoding 1 h of MP3 (44.1 kHz stereo, 128 kbit/s) to 16 kHz mono"
hyperfine -N --warmup 1 --runs 5 \
  -n "sorvanta decode_audio_file" "$BIN decode $DATA/speech-1h.mp3" \
  -n "ffmpeg -ac 1 -ar 16000 -f f32le" "ffmpeg -v error -i $DATA/speech-1h.mp3 -ac 1 -ar 16000 -f f32le -y /dev/null" \
  --export-markdown "$WORK/decode.md" >/dev/null
cat "$WORK/decode.md"

echo
echo "## Opus in Ogg of 1 h of 16 kHz mono (24 kbit/s, 20 ms frames, VoIP)"
hyperfine -N --warmup 0 --runs 3 \
  -n "sorvanta encode_opus_ogg (incl. reading the WAV)" "$BIN encode $DATA/speech-1h-16k.wav $WORK/ours.ogg" \
  -n "ffmpeg -c:a libopus" "ffmpeg -v error -i $DATA/speech-1h-16k.wav -c:a libopus -b:a 24k -frame_duration 20 -application voip -f ogg -y $WORK/theirs.ogg" \
  --export-markdown "$WORK/encode.md" >/dev/null
cat "$WORK/encode.md"
echo
"$BIN" encode "$DATA/speech-1h-16k.wav" "$WORK/ours.ogg"
echo "ffmpeg output: $(stat -c %s "$WORK/theirs.ogg") bytes"

if [ -x /usr/bin/time ]; then
  echo
  echo "| command | peak RSS (MiB) |"
  echo "|:---|---:|"
  rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
  echo "| sorvanta decode | $(( $(rss "$BIN" decode "$DATA/speech-1h.mp3") / 1024 )) |"
  echo "| ffmpeg decode | $(( $(rss ffmpeg -v error -i "$DATA/speech-1h.mp3" -ac 1 -ar 16000 -f f32le -y /dev/null) / 1024 )) |"
  echo "| sorvanta encode | $(( $(rss "$BIN" encode "$DATA/speech-1h-16k.wav" "$WORK/ours.ogg") / 1024 )) |"
  echo "| ffmpeg encode | $(( $(rss ffmpeg -v error -i "$DATA/speech-1h-16k.wav" -c:a libopus -b:a 24k -frame_duration 20 -application voip -f ogg -y "$WORK/theirs.ogg") / 1024 )) |"
fi
