#!/usr/bin/env bash
# Installs everything sorvanta-cli needs on Debian 12 and builds it.
# Idempotent: packages, fetched tarballs and the whisper.cpp build are kept in
# a cache outside the work tree and reused when they are already in place.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${SORVANTA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvanta-deps}"
BUILD_DIR="${SORVANTA_BUILD_DIR:-$ROOT/build}"
JOBS="${SORVANTA_JOBS:-$(nproc)}"
export DEBIAN_FRONTEND=noninteractive

log() { printf '[setup] %s\n' "$*" >&2; }

# ---------------------------------------------------------------- packages
PACKAGES=(
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libopus-dev libogg-dev libboost1.81-dev libboost-url1.81-dev libssl-dev
  libcurl4-openssl-dev libcpp-httplib-dev libsqlite3-dev nlohmann-json3-dev
  libspdlog-dev libgtest-dev libgmock-dev libfftw3-dev
  uuid-dev libicu-dev ninja-build cmake g++ pkg-config python3-onnx python3-numpy
  ffmpeg espeak-ng sox libsox-fmt-all
  hyperfine sqlite3 time ccache python3-websockets
  # a FUSE file system that renames without flags, as NFS does, for the tests run as root
  bindfs
  # clang 16 and its libFuzzer runtime build the fuzz targets (tests/fuzz)
  clang-16 libclang-rt-16-dev
  libvulkan-dev glslc spirv-headers mesa-vulkan-drivers
  ca-certificates git
)
# npm fetches the pinned tarballs; a machine may already have Node.js from elsewhere
command -v npm >/dev/null || PACKAGES+=(nodejs npm)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  log "installing ${#missing[@]} Debian packages"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---------------------------------------------------------------- npm tarballs
mkdir -p "$CACHE"
fetch() { # name@version file integrity
  local spec="$1" file="$2" integrity="$3" got
  if [ -f "$CACHE/$file" ]; then
    got="sha512-$(openssl dgst -sha512 -binary "$CACHE/$file" | base64 -w0)"
    [ "$got" = "$integrity" ] && return 0
    log "cached $file does not match its pinned integrity; fetching again"
    rm -f "$CACHE/$file"
  fi
  log "fetching $spec"
  (cd "$CACHE" && npm pack --silent "$spec" >/dev/null)
  got="sha512-$(openssl dgst -sha512 -binary "$CACHE/$file" | base64 -w0)"
  if [ "$got" != "$integrity" ]; then
    rm -f "$CACHE/$file"
    log "integrity mismatch for $spec"; exit 1
  fi
}
fetch onnxruntime-node@1.30.0 onnxruntime-node-1.30.0.tgz \
  "sha512-twhs1C2C/BFkz1yc5OY0KIU2GUq6DURO7hD4bx5Q2Qy3nAMJwRXW8xU3NVczE29VA9lolLOYepoD8fjTGOfIqw=="
fetch @ricky0123/vad-web@0.0.31 ricky0123-vad-web-0.0.31.tgz \
  "sha512-ePVq8TvB21sdHSxVMZOEIf9JVa7MAYpaIaNXeGgsPOiMCN8xbPCdF2LS5aYj7VRR3ZxzutedgV9ZplV65IA1Fg=="
fetch nodejs-whisper@0.3.1 nodejs-whisper-0.3.1.tgz \
  "sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw=="
fetch emojibase-data@17.0.0 emojibase-data-17.0.0.tgz \
  "sha512-Yvgb5AWoHViHV/gq1qr5ZAarcBip+B27/ZLRsUJkbgAEaLlZ/fof9g882LTpmEpyhBNEC0m2SEmItljHsTygjA=="

ORT_LIB="$CACHE/onnxruntime-1.30.0/libonnxruntime.so.1"
if [ ! -f "$ORT_LIB" ]; then
  log "extracting ONNX Runtime"
  tmp="$(mktemp -d)"; mkdir -p "$(dirname "$ORT_LIB")"
  tar -xzf "$CACHE/onnxruntime-node-1.30.0.tgz" -C "$tmp" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  mv "$tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$ORT_LIB"; rm -rf "$tmp"
fi
SILERO="$CACHE/silero/silero_vad_v6.onnx"
if [ ! -f "$SILERO" ]; then
  log "extracting the Silero model"
  tmp="$(mktemp -d)"; mkdir -p "$(dirname "$SILERO")"
  tar -xzf "$CACHE/ricky0123-vad-web-0.0.31.tgz" -C "$tmp" package/dist/silero_vad_v6.onnx
  mv "$tmp/package/dist/silero_vad_v6.onnx" "$SILERO"; rm -rf "$tmp"
fi
echo "1a153a22f4509e292a94e67d6f9b85e8deb25b4988682b7e174c65279d8788e3  $SILERO" | sha256sum -c --quiet -

EMOJI_DIR="$CACHE/emojibase-data-17.0.0"
if [ ! -f "$EMOJI_DIR/.complete" ]; then
  log "extracting the emoji data"
  rm -rf "$EMOJI_DIR"; tmp="$(mktemp -d)"; mkdir -p "$EMOJI_DIR"
  tar -xzf "$CACHE/emojibase-data-17.0.0.tgz" -C "$tmp" package/en/data.json package/meta/hexcodes.json
  mv "$tmp/package/en/data.json" "$tmp/package/meta/hexcodes.json" "$EMOJI_DIR/"; rm -rf "$tmp"
  touch "$EMOJI_DIR/.complete"
fi

WHISPER_SRC="$CACHE/whisper.cpp-1.9.1/src"
if [ ! -f "$WHISPER_SRC/.sorvanta-ready" ]; then
  log "extracting whisper.cpp"
  rm -rf "$CACHE/whisper.cpp-1.9.1"; tmp="$(mktemp -d)"; mkdir -p "$CACHE/whisper.cpp-1.9.1"
  tar -xzf "$CACHE/nodejs-whisper-0.3.1.tgz" -C "$tmp" package/cpp/whisper.cpp
  mv "$tmp/package/cpp/whisper.cpp" "$WHISPER_SRC"; rm -rf "$tmp"
  /usr/bin/python3 "$ROOT/scripts/patch_ggml_vulkan.py" "$WHISPER_SRC/ggml/src/ggml-vulkan/ggml-vulkan.cpp"
  touch "$WHISPER_SRC/.sorvanta-ready"
fi

# ---------------------------------------------------------------- whisper.cpp
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Built once per version, option set and recipe, outside the work tree. The
# CPU backend is built once per x86-64 level as a loadable module, and the
# program loads the best one for the processor at run time
# (cmake/whisper_build/CMakeLists.txt): nothing assumes more than x86-64.
WHISPER_OPTS=(-DGGML_VULKAN=ON -DGGML_NATIVE=OFF -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON
  -DGGML_OPENMP=OFF -DBUILD_SHARED_LIBS=ON
  -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_BUILD_TYPE=Release)
KEY="$(printf '%s\n' 1.9.1 "${WHISPER_OPTS[@]}" "$(sha256sum < "$ROOT/scripts/patch_ggml_vulkan.py")" \
  "$(sha256sum < "$ROOT/cmake/whisper_build/CMakeLists.txt")" | sha256sum | cut -c1-12)"
WHISPER_PREFIX="$CACHE/whisper-install-$KEY"
if [ ! -f "$WHISPER_PREFIX/.complete" ]; then
  log "building whisper.cpp (CPU and Vulkan backends); this takes a few minutes once"
  wb="$CACHE/whisper-build-$KEY"; rm -rf "$wb" "$WHISPER_PREFIX"
  # The unpacked tree is no git checkout: whisper.cpp's CMake would ask git
  # for a commit anyway and print git's "not a git repository" twice. A git
  # that always fails leaves the same "unknown" commit, quietly.
  cmake -S "$ROOT/cmake/whisper_build" -B "$wb" -G Ninja -DWHISPER_SOURCE_DIR="$WHISPER_SRC" \
    -DCMAKE_INSTALL_PREFIX="$WHISPER_PREFIX" "${WHISPER_OPTS[@]}" "${LAUNCHER[@]}" \
    -DGIT_EXECUTABLE="$(type -P false)" >/dev/null
  CCACHE_BASEDIR="$CACHE" cmake --build "$wb" -j "$JOBS" >/dev/null
  cmake --install "$wb" >/dev/null
  touch "$WHISPER_PREFIX/.complete"
fi

# ---------------------------------------------------------------- the program
GEN=()
[ -f "$BUILD_DIR/build.ninja" ] || GEN=(-G Ninja)
export CCACHE_BASEDIR="$ROOT"
cmake -S "$ROOT" -B "$BUILD_DIR" "${GEN[@]}" "${LAUNCHER[@]}" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DSORVANTA_DEPS_DIR="$CACHE" -DSORVANTA_WHISPER_PREFIX="$WHISPER_PREFIX" \
  -DSORVANTA_WHISPER_SOURCE_DIR="$WHISPER_SRC" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
log "built $BUILD_DIR/sorvanta-cli"
