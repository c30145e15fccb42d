#include "features/audio/ffmpeg_library.h"

#include "platform/shared_library.h"

#include <fmt/format.h>

namespace sorvanta::audio {

FfmpegLibraryFiles default_ffmpeg_library_files() {
    return {
        .avutil = fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR),
        .avcodec = fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR),
        .avformat = fmt::format("libavformat.so.{}", LIBAVFORMAT_VERSION_MAJOR),
    };
}

std::expected<FfmpegLibrary, std::string> open_ffmpeg_library(const FfmpegLibraryFiles& files) {
    // libavcodec needs libavutil and libavformat needs both: opened in that
    // order so that a missing one is named rather than reported through a
    // dependant.
    auto avutil = platform::SharedLibrary::open(files.avutil);
    if (!avutil) return std::unexpected(std::move(avutil.error()));
    auto avcodec = platform::SharedLibrary::open(files.avcodec);
    if (!avcodec) return std::unexpected(std::move(avcodec.error()));
    auto avformat = platform::SharedLibrary::open(files.avformat);
    if (!avformat) return std::unexpected(std::move(avformat.error()));

    // Each function is looked up in the library named in its row of the list.
    FfmpegLibrary library;
    std::string missing;
#define SORVANTA_FFMPEG_LOOKUP(lib, function) lib->look_up(#function, library.function, missing);
    SORVANTA_FFMPEG_FUNCTIONS(SORVANTA_FFMPEG_LOOKUP)
#undef SORVANTA_FFMPEG_LOOKUP
    if (!missing.empty()) return std::unexpected(std::move(missing));

    // The libraries hold process-wide state (codec tables, the log
    // callback): once in use they stay mapped until the process ends.
    avutil->keep_open();
    avcodec->keep_open();
    avformat->keep_open();
    return library;
}

std::expected<const FfmpegLibrary*, std::string> ffmpeg_library() {
    static const std::expected<FfmpegLibrary, std::string> opened = open_ffmpeg_library(default_ffmpeg_library_files());
    if (!opened) return std::unexpected(opened.error());
    return &*opened;
}

}  // namespace sorvanta::audio
