#include "features/audio/ffmpeg_library.h"

#include <dlfcn.h>

#include <fmt/format.h>
#include <type_traits>

namespace sorvanta::audio {
namespace {

// A dlopen handle closed on destruction unless released.
class LibraryHandle {
public:
    LibraryHandle() = default;
    explicit LibraryHandle(void* handle) : handle_(handle) {}
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;
    ~LibraryHandle() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    void* get() const { return handle_; }
    void release() { handle_ = nullptr; }

private:
    void* handle_ = nullptr;
};

std::string dl_error_text() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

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
    LibraryHandle avutil(::dlopen(files.avutil.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (avutil.get() == nullptr) return std::unexpected(fmt::format("cannot open {}: {}", files.avutil, dl_error_text()));
    LibraryHandle avcodec(::dlopen(files.avcodec.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (avcodec.get() == nullptr) return std::unexpected(fmt::format("cannot open {}: {}", files.avcodec, dl_error_text()));
    LibraryHandle avformat(::dlopen(files.avformat.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (avformat.get() == nullptr)
        return std::unexpected(fmt::format("cannot open {}: {}", files.avformat, dl_error_text()));

    // The handle and file name each function is looked up in, by the
    // library named in its row of the list.
    struct Source {
        void* handle;
        const std::string& file;
    };
    const Source avutil_source{avutil.get(), files.avutil};
    const Source avcodec_source{avcodec.get(), files.avcodec};
    const Source avformat_source{avformat.get(), files.avformat};

    FfmpegLibrary library;
    std::string missing;
    auto look_up = [&missing](const Source& source, const char* name, auto& out) {
        if (!missing.empty()) return;
        void* symbol = ::dlsym(source.handle, name);
        if (symbol == nullptr) missing = fmt::format("{} does not export {}", source.file, name);
        else out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(symbol);
    };
#define SORVANTA_FFMPEG_LOOKUP(lib, function) look_up(lib##_source, #function, library.function);
    SORVANTA_FFMPEG_FUNCTIONS(SORVANTA_FFMPEG_LOOKUP)
#undef SORVANTA_FFMPEG_LOOKUP
    if (!missing.empty()) return std::unexpected(std::move(missing));

    // The libraries hold process-wide state (codec tables, the log
    // callback): once in use they stay mapped until the process ends.
    avutil.release();
    avcodec.release();
    avformat.release();
    return library;
}

std::expected<const FfmpegLibrary*, std::string> ffmpeg_library() {
    static const std::expected<FfmpegLibrary, std::string> opened = open_ffmpeg_library(default_ffmpeg_library_files());
    if (!opened) return std::unexpected(opened.error());
    return &*opened;
}

}  // namespace sorvanta::audio
