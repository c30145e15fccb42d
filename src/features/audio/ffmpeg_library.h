#pragma once
// The FFmpeg libraries (libavutil, libavcodec, libavformat), opened when the
// first file is decoded instead of being linked into the executable: they
// pull in well over a hundred shared objects, and a command that never
// decodes should not pay for mapping them. Every FFmpeg function the decoder
// calls is listed once below and looked up by name; the structures and
// constants still come from the headers the program was built with, and the
// libraries are opened by the major versions of those headers, so what is
// loaded always matches what was compiled against.
//
// Thread-safe; the libraries stay open for the life of the process once
// opened. A library or function that cannot be found is an error value, never
// a crash: the decoder then moves on to its next stage.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include <expected>
#include <string>

namespace sorvanta::audio {

// X(library, function) for every FFmpeg function the decoder calls.
#define SORVANTA_FFMPEG_FUNCTIONS(X)            \
    X(avutil, av_dict_set)                      \
    X(avutil, av_dict_free)                     \
    X(avutil, av_frame_alloc)                   \
    X(avutil, av_frame_free)                    \
    X(avutil, av_frame_unref)                   \
    X(avutil, av_get_packed_sample_fmt)         \
    X(avutil, av_log_format_line2)              \
    X(avutil, av_log_set_callback)              \
    X(avutil, av_sample_fmt_is_planar)          \
    X(avutil, av_strerror)                      \
    X(avcodec, av_packet_alloc)                 \
    X(avcodec, av_packet_free)                  \
    X(avcodec, av_packet_get_side_data)         \
    X(avcodec, av_packet_unref)                 \
    X(avcodec, avcodec_alloc_context3)          \
    X(avcodec, avcodec_descriptor_get)          \
    X(avcodec, avcodec_find_decoder)            \
    X(avcodec, avcodec_free_context)            \
    X(avcodec, avcodec_get_name)                \
    X(avcodec, avcodec_open2)                   \
    X(avcodec, avcodec_parameters_to_context)   \
    X(avcodec, avcodec_receive_frame)           \
    X(avcodec, avcodec_send_packet)             \
    X(avformat, av_read_frame)                  \
    X(avformat, avformat_alloc_context)         \
    X(avformat, avformat_close_input)           \
    X(avformat, avformat_find_stream_info)      \
    X(avformat, avformat_open_input)

struct FfmpegLibrary {
#define SORVANTA_FFMPEG_MEMBER(library, function) decltype(&::function) function = nullptr;
    SORVANTA_FFMPEG_FUNCTIONS(SORVANTA_FFMPEG_MEMBER)
#undef SORVANTA_FFMPEG_MEMBER
};

// The shared objects to open, by file name or path.
struct FfmpegLibraryFiles {
    std::string avutil;
    std::string avcodec;
    std::string avformat;
};

// "libavutil.so.57", "libavcodec.so.59", "libavformat.so.59" for the FFmpeg
// 5.1 headers: the major versions the program was compiled against.
FfmpegLibraryFiles default_ffmpeg_library_files();

// Opens the three libraries and looks up every listed function. On failure
// whatever was opened is closed again and the text names the library or the
// function that is missing.
std::expected<FfmpegLibrary, std::string> open_ffmpeg_library(const FfmpegLibraryFiles& files);

// The process's libraries, opened from the default files on the first call.
// A failure is remembered: the libraries are not searched for again.
std::expected<const FfmpegLibrary*, std::string> ffmpeg_library();

}  // namespace sorvanta::audio
