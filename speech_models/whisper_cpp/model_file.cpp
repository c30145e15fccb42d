#include "speech_models/whisper_cpp/model_file.h"

#include "platform/files.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <ggml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace sorvanta::speech_models {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
// Far above any released model's dimensions; a larger one is a damaged header.
constexpr std::int32_t kMaxDimension = 1 << 20;
constexpr std::int32_t kMaxTensorName = 1024;

// Reads the little-endian 32-bit fields of the file through a small window,
// and steps over everything else.
class Walker {
public:
    Walker(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    bool skip(std::uint64_t bytes) {
        if (bytes > size_ - pos_) return false;
        pos_ += bytes;
        return true;
    }

    template <class T>
    bool field(T& out) {
        static_assert(sizeof(T) == 4);
        if (sizeof(T) > size_ - pos_) return false;
        if (pos_ < window_at_ || pos_ + sizeof(T) > window_at_ + window_len_) {
            ssize_t n;
            do n = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(pos_));
            while (n < 0 && errno == EINTR);
            if (n < static_cast<ssize_t>(sizeof(T))) return false;
            window_at_ = pos_;
            window_len_ = static_cast<std::uint64_t>(n);
        }
        std::memcpy(&out, window_.data() + (pos_ - window_at_), sizeof(T));
        pos_ += sizeof(T);
        return true;
    }

    bool at_end() const { return pos_ == size_; }
    std::uint64_t position() const { return pos_; }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::array<char, 65536> window_{};
    std::uint64_t window_at_ = 0;
    std::uint64_t window_len_ = 0;
};

bool sane(std::int32_t v) { return v > 0 && v <= kMaxDimension; }

std::expected<void, std::string> walk(Walker& w) {
    const auto cut = [&](std::string_view part) {
        return std::unexpected(fmt::format("the file ends inside its {} (at byte {})", part, w.position()));
    };
    std::uint32_t magic = 0;
    if (!w.field(magic)) return cut("header");
    if (magic != kMagic) return std::unexpected(std::string("it does not start with the model magic"));

    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
    // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype
    std::array<std::int32_t, 11> hparams{};
    for (auto& h : hparams)
        if (!w.field(h)) return cut("header");
    for (std::size_t i = 0; i + 1 < hparams.size(); ++i)
        if (!sane(hparams[i])) return std::unexpected(fmt::format("its header holds an impossible dimension ({})", hparams[i]));
    if (hparams[2] != hparams[6]) return std::unexpected(std::string("its audio and text widths differ"));

    std::int32_t n_mel = 0, n_fft = 0;
    if (!w.field(n_mel) || !w.field(n_fft)) return cut("mel filters");
    if (!sane(n_mel) || !sane(n_fft)) return std::unexpected(std::string("its mel filters have impossible dimensions"));
    if (!w.skip(std::uint64_t{4} * static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft))) return cut("mel filters");

    std::int32_t n_vocab = 0;
    if (!w.field(n_vocab)) return cut("vocabulary");
    if (n_vocab < 0 || n_vocab > kMaxDimension) return std::unexpected(std::string("its vocabulary size is impossible"));
    for (std::int32_t i = 0; i < n_vocab; ++i) {
        std::uint32_t len = 0;
        if (!w.field(len) || !w.skip(len)) return cut("vocabulary");
    }

    std::size_t tensors = 0;
    while (!w.at_end()) {
        std::int32_t n_dims = 0, name_len = 0, type = 0;
        if (!w.field(n_dims) || !w.field(name_len) || !w.field(type)) return cut("tensors");
        if (n_dims < 1 || n_dims > 4 || name_len < 1 || name_len > kMaxTensorName || type < 0 || type >= GGML_TYPE_COUNT)
            return std::unexpected(fmt::format("tensor {} has an impossible header", tensors + 1));
        const auto ggml_type_id = static_cast<ggml_type>(type);
        const std::uint64_t type_size = ggml_type_size(ggml_type_id);
        const auto block = static_cast<std::uint64_t>(ggml_blck_size(ggml_type_id));
        if (type_size == 0 || block == 0) return std::unexpected(fmt::format("tensor {} has an unknown type", tensors + 1));
        std::uint64_t elements = 1;
        for (std::int32_t d = 0; d < n_dims; ++d) {
            std::int32_t ne = 0;
            if (!w.field(ne)) return cut("tensors");
            if (!sane(ne)) return std::unexpected(fmt::format("tensor {} has an impossible shape", tensors + 1));
            elements *= static_cast<std::uint64_t>(ne);
            if (elements > (std::uint64_t{1} << 40)) return std::unexpected(fmt::format("tensor {} has an impossible shape", tensors + 1));
        }
        if (elements % block != 0) return std::unexpected(fmt::format("tensor {} has an impossible shape", tensors + 1));
        if (!w.skip(static_cast<std::uint64_t>(name_len)) || !w.skip(elements / block * type_size)) return cut("tensors");
        ++tensors;
    }
    if (tensors == 0) return std::unexpected(std::string("it holds no weights"));
    return {};
}

}  // namespace

std::expected<void, std::string> check_whisper_model_file(const std::filesystem::path& path) {
    // Opened without blocking: a FIFO in the models folder must not stall the load.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(platform::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("it is not a regular file"));
    Walker w(fd.get(), static_cast<std::uint64_t>(st.st_size));
    return walk(w);
}

}  // namespace sorvanta::speech_models
