/*
 * Checks that a whisper.cpp model file is laid out the way whisper.cpp will read it, without
 * reading its weights. check_whisper_model_file() opens the file and hands a Walker to walk().
 * walk() reads the header, steps over the mel filters and the vocabulary, then reads each tensor's
 * header and name while skipping its data. Walker keeps the read position and serves small fields
 * from a 64 KiB window refilled by pread, so skipping weights costs no reads. walk() then compares
 * what it saw with the header: the layer counts, a few named weights and their shapes, and that
 * the tensors end exactly at the end of the file.
 */
#include "speech_models/whisper_cpp/model_file.h"

#include "platform/files.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <ggml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <vector>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace sorvanta::speech_models {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
// Far above any released model's dimensions; a larger one is a damaged header.
constexpr std::int32_t kMaxDimension = 1 << 20;
// Longer tensor names are taken as a damaged header; the bound also keeps a name well inside the
// read window.
constexpr std::int32_t kMaxTensorName = 1024;

// Reads the little-endian 32-bit fields and the tensor names of the file
// through a small window, and steps over everything else.
class Walker {
public:
    Walker(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    bool skip(std::uint64_t bytes) {
        // pos_ never exceeds size_, so size_ - pos_ cannot wrap; a skip past the end fails and
        // leaves the position unchanged.
        if (bytes > size_ - pos_) return false;
        pos_ += bytes;
        return true;
    }

    template <class T>
    bool field(T& out) {
        static_assert(sizeof(T) == 4);
        return bytes(&out, sizeof(T));
    }

    bool text(std::string& out, std::size_t n) {
        out.resize(n);
        return bytes(out.data(), n);
    }

    bool at_end() const { return pos_ == size_; }
    std::uint64_t position() const { return pos_; }

private:
    // `n` bytes at the position, through the window (n is at most its size).
    bool bytes(void* out, std::size_t n) {
        // A request larger than the window can never be served, which limits field and text reads
        // to 65536 bytes.
        if (n > size_ - pos_ || n > window_.size()) return false;
        // The window is refilled from the current position whenever the requested bytes are not
        // all inside it; window_len_ starts at 0, so the first read always fills it.
        if (pos_ < window_at_ || pos_ + n > window_at_ + window_len_) {
            ssize_t got;
            do got = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(pos_));
            while (got < 0 && errno == EINTR);
            // A short read still succeeds if it holds the `n` bytes needed; fewer bytes, or a read
            // error, fail.
            if (got < static_cast<ssize_t>(n)) return false;
            window_at_ = pos_;
            window_len_ = static_cast<std::uint64_t>(got);
        }
        std::memcpy(out, window_.data() + (pos_ - window_at_), n);
        pos_ += n;
        return true;
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::array<char, 65536> window_{};
    std::uint64_t window_at_ = 0;
    std::uint64_t window_len_ = 0;
};

// Accepts 1 through 2^20. Rejecting zero and negative values also keeps the later remainders by
// head counts and the size products well defined.
bool sane(std::int32_t v) { return v > 0 && v <= kMaxDimension; }

// The weight types whisper.cpp can build a model of; ggml stops the process
// on any other.
bool known_weight_type(std::int32_t ftype) {
    switch (static_cast<ggml_ftype>(ftype)) {
        case GGML_FTYPE_ALL_F32: case GGML_FTYPE_MOSTLY_F16: case GGML_FTYPE_MOSTLY_BF16: case GGML_FTYPE_MOSTLY_Q4_0:
        case GGML_FTYPE_MOSTLY_Q4_1: case GGML_FTYPE_MOSTLY_Q1_0: case GGML_FTYPE_MOSTLY_Q5_0: case GGML_FTYPE_MOSTLY_Q5_1:
        case GGML_FTYPE_MOSTLY_Q8_0: case GGML_FTYPE_MOSTLY_MXFP4: case GGML_FTYPE_MOSTLY_NVFP4: case GGML_FTYPE_MOSTLY_Q2_K:
        case GGML_FTYPE_MOSTLY_Q3_K: case GGML_FTYPE_MOSTLY_Q4_K: case GGML_FTYPE_MOSTLY_Q5_K: case GGML_FTYPE_MOSTLY_Q6_K:
        case GGML_FTYPE_MOSTLY_IQ2_XXS: case GGML_FTYPE_MOSTLY_IQ2_XS: case GGML_FTYPE_MOSTLY_IQ3_XXS:
        case GGML_FTYPE_MOSTLY_IQ1_S: case GGML_FTYPE_MOSTLY_IQ1_M: case GGML_FTYPE_MOSTLY_IQ4_NL:
        case GGML_FTYPE_MOSTLY_IQ4_XS: case GGML_FTYPE_MOSTLY_IQ3_S: case GGML_FTYPE_MOSTLY_IQ2_S:
            return true;
        default: return false;
    }
}

// The number after `prefix` in a name like "encoder.blocks.3.mlp.0.weight".
std::optional<std::int32_t> block_index(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::int32_t index = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
    // from_chars accepts a leading minus, hence the sign check, and the number must be followed by
    // a dot. With the prefix encoder.blocks., the name encoder.blocks.3.mlp.0.weight gives 3,
    // while encoder.blocks.3 or encoder.blocks.x.y gives nothing.
    if (ec != std::errc() || index < 0 || end == name.data() + name.size() || *end != '.') return std::nullopt;
    return index;
}

using Shape = std::vector<std::int32_t>;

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
    // The last field, ftype, is left out: it may be 0, and it carries the quantisation version on
    // top of the type.
    for (std::size_t i = 0; i + 1 < hparams.size(); ++i)
        if (!sane(hparams[i])) return std::unexpected(fmt::format("its header holds an impossible dimension ({})", hparams[i]));
    const auto [n_vocab_h, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
                n_text_layer, n_mels, ftype] = hparams;
    if (n_audio_state != n_text_state) return std::unexpected(std::string("its audio and text widths differ"));
    if (n_audio_state % n_audio_head != 0 || n_text_state % n_text_head != 0)
        return std::unexpected(std::string("its head counts do not divide its widths"));
    // whisper.cpp reads the weight type the same way: the quantisation
    // version is the thousands.
    if (!known_weight_type(ftype % GGML_QNT_VERSION_FACTOR))
        return std::unexpected(fmt::format("its header names an unknown weight type ({})", ftype));

    std::int32_t n_mel = 0, n_fft = 0;
    if (!w.field(n_mel) || !w.field(n_fft)) return cut("mel filters");
    if (!sane(n_mel) || !sane(n_fft)) return std::unexpected(std::string("its mel filters have impossible dimensions"));
    // Each filter value takes 4 bytes. With both counts at most 2^20 the product is at most 2^42,
    // so the 64-bit arithmetic cannot overflow.
    if (!w.skip(std::uint64_t{4} * static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft))) return cut("mel filters");

    std::int32_t n_vocab = 0;
    if (!w.field(n_vocab)) return cut("vocabulary");
    // This count is separate from the header's n_vocab, and unlike the header dimensions it may be
    // 0.
    if (n_vocab < 0 || n_vocab > kMaxDimension) return std::unexpected(std::string("its vocabulary size is impossible"));
    for (std::int32_t i = 0; i < n_vocab; ++i) {
        std::uint32_t len = 0;
        // Each token is a 32-bit length followed by that many bytes, which are skipped unread.
        if (!w.field(len) || !w.skip(len)) return cut("vocabulary");
    }

    // whisper.cpp sizes the model from the header before it reads a weight:
    // the weights it will look for must be in the file, in the header's shapes.
    const std::map<std::string, Shape, std::less<>> expected{
        {"encoder.conv1.weight", {3, n_mels, n_audio_state}},
        {"encoder.positional_embedding", {n_audio_state, n_audio_ctx}},
        {"decoder.positional_embedding", {n_text_state, n_text_ctx}},
        {"decoder.token_embedding.weight", {n_text_state, n_vocab_h}},
    };
    std::map<std::string, Shape, std::less<>> found;
    std::int32_t audio_blocks = 0, text_blocks = 0;
    std::string name;
    std::size_t tensors = 0;
    // Records are read until the position lands exactly on the file size; a record that runs past
    // the end fails as a cut file.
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
        Shape shape(static_cast<std::size_t>(n_dims));
        for (auto& ne : shape) {
            if (!w.field(ne)) return cut("tensors");
            if (!sane(ne)) return std::unexpected(fmt::format("tensor {} has an impossible shape", tensors + 1));
            elements *= static_cast<std::uint64_t>(ne);
            // Capping the running product at 2^40 keeps the next multiplication, by at most 2^20,
            // inside 64 bits.
            if (elements > (std::uint64_t{1} << 40)) return std::unexpected(fmt::format("tensor {} has an impossible shape", tensors + 1));
        }
        // Block types store elements in fixed-size blocks, so the count must be a whole number of
        // blocks. For a type with 32-element blocks of 18 bytes, 4096 elements take 128 blocks,
        // which is 2304 bytes for the skip below.
        if (elements % block != 0) return std::unexpected(fmt::format("tensor {} has an impossible shape", tensors + 1));
        if (!w.text(name, static_cast<std::size_t>(name_len)) || !w.skip(elements / block * type_size)) return cut("tensors");
        // A layer count is the highest block index seen plus one: encoder.blocks.0 through
        // encoder.blocks.3 give 4, however many tensors each block has.
        if (auto i = block_index(name, "encoder.blocks.")) audio_blocks = std::max(audio_blocks, *i + 1);
        if (auto i = block_index(name, "decoder.blocks.")) text_blocks = std::max(text_blocks, *i + 1);
        // Only the shapes of the named weights are kept; a repeated name keeps its last shape.
        if (expected.contains(name)) found.insert_or_assign(name, std::move(shape));
        ++tensors;
    }
    if (tensors == 0) return std::unexpected(std::string("it holds no weights"));
    if (audio_blocks != n_audio_layer || text_blocks != n_text_layer)
        return std::unexpected(std::string("its layer counts do not match its weights"));
    for (const auto& [tensor, shape] : expected) {
        const auto it = found.find(tensor);
        if (it == found.end()) return std::unexpected(fmt::format("it lacks the weight {}", tensor));
        if (it->second != shape) return std::unexpected(fmt::format("its weight {} does not have the header's shape", tensor));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_whisper_model_file(const std::filesystem::path& path) {
    // Opened without blocking: a FIFO in the models folder must not stall the load.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(platform::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::os_error_text(errno));
    // Only regular files go on. A FIFO, device or directory is refused here, after the
    // non-blocking open.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("it is not a regular file"));
    // Every read is bounded by the size taken here, so a file that changes during the walk is
    // judged by this size.
    Walker w(fd.get(), static_cast<std::uint64_t>(st.st_size));
    return walk(w);
}

}  // namespace sorvanta::speech_models
