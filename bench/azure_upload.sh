#!/usr/bin/env bash
# One Azure AI Speech transcription of a 300 s chunk (a 9.6 MB WAV) over TLS
# to a loopback stand-in that answers at once, side by side with curl posting
# the same form to the same stand-in. The stand-in's certificate comes from a
# CA made here; both clients reach it under the resource's real name through
# a connect-to route and that CA, with verification on.
#   bash bench/azure_upload.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
for f in "$BUILD/bench/bench_azure_upload"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_azure_upload" >&2; exit 1; }
done
BIN="$BUILD/bench/bench_azure_upload"
HOST=res.cognitiveservices.azure.com
WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# A CA and a leaf certificate for the resource's host name.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=bench CA" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$HOST" -keyout "$WORK/leaf.key" -out "$WORK/leaf.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$HOST" > "$WORK/san.ext"
openssl x509 -req -in "$WORK/leaf.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 1 \
  -extfile "$WORK/san.ext" -out "$WORK/leaf.pem" 2>/dev/null

# 300 s of 16 kHz mono 16-bit noise: 9.6 MB.
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=300:c=pink:r=16000:a=0.3" -ac 1 -c:a pcm_s16le "$WORK/chunk.wav"
ls -l "$WORK/chunk.wav" | awk '{print "chunk.wav:", $5, "bytes"}'

"$BIN" serve "$WORK/leaf.pem" "$WORK/leaf.key" > "$WORK/port" &
PIDS+=("$!")
while [ ! -s "$WORK/port" ]; do sleep 0.05; done
PORT="$(cat "$WORK/port")"

export SORVANTA_CONNECT_TO="$HOST:443:127.0.0.1:$PORT"
export SORVANTA_CA_FILE="$WORK/ca.pem"
DEFINITION='{"diarization":{"enabled":false},"enhancedMode":{"enabled":true,"model":"MAI-Transcribe-2","modelOptions":{"timestamps":"segment","transcribeStyle":"verbatim"}}}'
URL="https://$HOST/speechtotext/transcriptions:transcribe?api-version=2025-10-15"
cat > "$WORK/curl.sh" <<SH
exec curl -sS --fail --connect-to "$HOST:443:127.0.0.1:$PORT" --cacert "$WORK/ca.pem" \
  -H 'Ocp-Apim-Subscription-Key: bench-key' -H 'Expect:' \
  -F 'audio=@$WORK/chunk.wav;filename=audio.wav;type=audio/wav' -F 'definition=$DEFINITION' \
  -o /dev/null "$URL"
SH

"$BIN" transcribe "$WORK/chunk.wav"
sh "$WORK/curl.sh" && echo "curl: ok"
echo "nproc: $(nproc); CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'); commit: $(git -C "$ROOT" rev-parse --short HEAD)"
hyperfine -N --warmup 2 --runs 10 --export-markdown "$WORK/results.md" \
  -n "ours (Azure client)" "$BIN transcribe $WORK/chunk.wav" \
  -n "curl -F" "sh $WORK/curl.sh"
cat "$WORK/results.md"
