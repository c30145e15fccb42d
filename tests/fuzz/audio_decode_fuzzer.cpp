// Arbitrary bytes through the in-process audio decoders, as a file on disk
// named with one of the accepted extensions: the first byte picks the
// extension, the rest is the file. The `ffmpeg` and `ffprobe` programs are
// left out (they run outside this process), and with them the duration probe,
// which opens the file the same way the demuxer path does before falling
// back to `ffprobe`.
#include "features/audio/audio_file.h"
#include "fuzz_support.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 24> kExtensions = {
    "wav", "aif", "aiff", "caf", "wma", "amr", "3gp", "mp4", "mov", "webm", "mkv", "avi",
    "wmv", "mts", "m2ts", "mpeg", "mpg", "mp3", "m4a", "aac", "flac", "ogg", "opus", "weba",
};

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = sorvanta::fuzz::quiet_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string extension(kExtensions[data[0] % kExtensions.size()]);
    const std::string path = g_dir + "/input." + extension;
    sorvanta::fuzz::write_input(path, data + 1, size - 1);

    namespace detail = sorvanta::audio::detail;
    (void)detail::decode_with_demuxer(path, extension);
    (void)detail::decode_opus_native(path, extension);
    ::unlink(path.c_str());
    return 0;
}
