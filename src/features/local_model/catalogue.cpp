/*
 * Holds one row per local model variant in a table indexed by the enum value, so name, engine kind
 * and file-list lookups are a direct index, and the reverse lookup from an id scans kAllVariants.
 * Folder lookup joins the models folder with "transcription" and the id, after moving any legacy
 * "local-whisper" folder across through a replaceable move function. first_missing_file checks the
 * required names in table order with stat.
 */
#include "features/local_model/catalogue.h"

#include "features/local_model/models_move.h"
#include "features/local_model/models_paths.h"
#include "platform/log.h"

#include <sys/stat.h>

#include <system_error>

namespace sorvanta::local_model {
namespace {

constexpr const char* kTarget = "sorvanta::local_model";

// One catalogue row: settings id, debug name, display name, engine family and the file names in
// the order they are checked.
struct VariantInfo {
    std::string_view id;
    std::string_view debug;
    std::string_view display;
    LocalEngineKind kind;
    std::span<const std::string_view> files;
};

constexpr std::string_view kTinyEn[] = {"ggml-tiny.en-q8_0.bin"};
constexpr std::string_view kBaseEn[] = {"ggml-base.en-q8_0.bin"};
constexpr std::string_view kSmallEn[] = {"ggml-small.en-q8_0.bin"};
constexpr std::string_view kTiny[] = {"ggml-tiny-q8_0.bin"};
constexpr std::string_view kBase[] = {"ggml-base-q8_0.bin"};
constexpr std::string_view kSmall[] = {"ggml-small-q8_0.bin"};
constexpr std::string_view kMedium[] = {"ggml-medium-q5_0.bin"};
constexpr std::string_view kTurbo[] = {"ggml-large-v3-turbo-q5_0.bin"};
// Both Parakeet variants share this list; their files are told apart only by the folder, which is
// named after the id.
constexpr std::string_view kParakeet[] = {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx",
                                          "vocab.txt"};
constexpr std::string_view kCohere[] = {"cohere-encoder.int4.onnx", "cohere-encoder.int4.onnx.data",
                                        "cohere-decoder.int4.onnx", "cohere-decoder.int4.onnx.data", "tokens.txt"};
constexpr std::string_view kSenseVoice[] = {"model.int8.onnx", "tokens.txt"};

// Rows must stay in LocalModelVariant order: info indexes this array by the enum's value, so a
// swapped row would give a variant another's names and files.
constexpr VariantInfo kVariants[] = {
    {"whisper_tiny_en", "WhisperTinyEn", "Whisper Tiny (English)", LocalEngineKind::Whisper, kTinyEn},
    {"whisper_base_en", "WhisperBaseEn", "Whisper Base (English)", LocalEngineKind::Whisper, kBaseEn},
    {"whisper_small_en", "WhisperSmallEn", "Whisper Small (English, Recommended)", LocalEngineKind::Whisper, kSmallEn},
    {"whisper_tiny", "WhisperTiny", "Whisper Tiny (Multilingual)", LocalEngineKind::Whisper, kTiny},
    {"whisper_base", "WhisperBase", "Whisper Base (Multilingual)", LocalEngineKind::Whisper, kBase},
    {"whisper_small", "WhisperSmall", "Whisper Small (Multilingual, Recommended)", LocalEngineKind::Whisper, kSmall},
    {"whisper_medium", "WhisperMedium", "Whisper Medium (Multilingual)", LocalEngineKind::Whisper, kMedium},
    {"whisper_turbo", "WhisperTurbo", "Whisper Large v3 Turbo (Multilingual)", LocalEngineKind::Whisper, kTurbo},
    {"parakeet_tdt", "ParakeetTdt", "Parakeet TDT 0.6B v3 (European)", LocalEngineKind::Parakeet, kParakeet},
    {"parakeet_tdt_english", "ParakeetTdtEnglish", "Parakeet TDT 0.6B v2 (English)", LocalEngineKind::Parakeet,
     kParakeet},
    {"cohere_transcribe", "CohereTranscribe", "Cohere Transcribe 03-2026", LocalEngineKind::Cohere, kCohere},
    {"sense_voice", "SenseVoice", "SenseVoice (CJK + English)", LocalEngineKind::SenseVoice, kSenseVoice},
};
// Catches a row added or dropped without the enum list, though not a reordering.
static_assert(std::size(kVariants) == kAllVariants.size());

// Precondition: the value is one of the twelve enumerators; no bounds check is made.
const VariantInfo& info(LocalModelVariant v) { return kVariants[static_cast<size_t>(v)]; }

}  // namespace

std::string_view as_str(LocalModelVariant variant) { return info(variant).id; }
std::string_view debug_name(LocalModelVariant variant) { return info(variant).debug; }
std::string_view display_name(LocalModelVariant variant) { return info(variant).display; }
std::span<const std::string_view> required_files(LocalModelVariant variant) { return info(variant).files; }
LocalEngineKind engine_kind(LocalModelVariant variant) { return info(variant).kind; }

std::string_view ggml_filename(LocalModelVariant variant) {
    const auto& v = info(variant);
    // Whisper rows hold exactly one file, the model file; other kinds get an empty view rather
    // than their first file.
    return v.kind == LocalEngineKind::Whisper ? v.files.front() : std::string_view();
}

std::optional<LocalModelVariant> variant_from_id(std::string_view id) {
    for (auto v : kAllVariants)
        if (as_str(v) == id) return v;
    return std::nullopt;
}

std::string_view as_str(LocalEngineKind kind) {
    switch (kind) {
        case LocalEngineKind::Whisper: return "whisper";
        case LocalEngineKind::Parakeet: return "parakeet";
        case LocalEngineKind::Cohere: return "cohere";
        case LocalEngineKind::SenseVoice: return "sensevoice";
    }
    return "whisper";
}

MoveModelsDirectory default_models_directory_move() {
    return [](const std::filesystem::path& src, const std::filesystem::path& dst) -> std::expected<void, std::string> {
        local_model::ModelsMoveTracker tracker;  // fresh for this move, dropped afterwards
        auto moved = local_model::move_models_directory(src, dst, tracker);
        if (!moved) return std::unexpected(std::move(moved.error().message));
        return {};
    };
}

std::filesystem::path variant_model_dir_in(const std::filesystem::path& models, LocalModelVariant variant,
                                           const MoveModelsDirectory& move) {
    // The exists test runs on every lookup, and the move on each lookup while the legacy folder
    // remains; the error_code form makes an unreadable path count as absent instead of throwing.
    auto legacy = models / "local-whisper";
    std::error_code ec;
    if (std::filesystem::exists(legacy, ec)) {
        // Several transcriptions may try this at once; the losers find no
        // source or fail here, and all go on with the same path.
        if (auto moved = move(legacy, models / "transcription"); !moved)
            SV_LOG_WARN(kTarget, "Failed to prepare models directory layout: {}",
                        fmt::format("Failed to rename local model folder: {}", moved.error()));
    }
    // The path does not depend on the move: a failed move still yields transcription/<id>, and the
    // caller's file check then reports what is absent.
    return models / "transcription" / std::string(as_str(variant));
}

std::expected<std::filesystem::path, std::string> variant_model_dir(LocalModelVariant variant) {
    auto models = local_model::models_dir();
    if (!models) return std::unexpected(models.error());
    return variant_model_dir_in(*models, variant);
}

std::optional<std::string_view> first_missing_file(const std::filesystem::path& dir, LocalModelVariant variant) {
    for (auto name : required_files(variant)) {
        struct stat st {};
        // stat follows symbolic links, so a dangling link counts as missing; the first absent name
        // in required_files order is returned, e.g. "nemo128.onnx" when both Parakeet model files
        // exist but it does not.
        if (::stat((dir / name).c_str(), &st) != 0) return name;
    }
    return std::nullopt;
}

}  // namespace sorvanta::local_model
