#pragma once
// The local speech models this program can run: their ids, names, engine
// families and required files, and where their folders lie.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvanta::local_model {

// One byte, values 0 to 11 in this order; the value indexes every table.
enum class LocalModelVariant : uint8_t {
    WhisperTinyEn, WhisperBaseEn, WhisperSmallEn, WhisperTiny, WhisperBase, WhisperSmall, WhisperMedium,
    WhisperTurbo, ParakeetTdt, ParakeetTdtEnglish, CohereTranscribe, SenseVoice,
};

inline constexpr std::array<LocalModelVariant, 12> kAllVariants = {
    LocalModelVariant::WhisperTinyEn,   LocalModelVariant::WhisperBaseEn,      LocalModelVariant::WhisperSmallEn,
    LocalModelVariant::WhisperTiny,     LocalModelVariant::WhisperBase,        LocalModelVariant::WhisperSmall,
    LocalModelVariant::WhisperMedium,   LocalModelVariant::WhisperTurbo,       LocalModelVariant::ParakeetTdt,
    LocalModelVariant::ParakeetTdtEnglish, LocalModelVariant::CohereTranscribe, LocalModelVariant::SenseVoice,
};

// The engine family; decides the accelerator rules and which engine loads.
enum class LocalEngineKind : uint8_t { Whisper, Parakeet, Cohere, SenseVoice };

// "whisper_tiny_en" ...: the name in settings, on the command line, in log
// lines and as the folder name.
std::string_view as_str(LocalModelVariant variant);
// `WhisperTinyEn` ...: the debug form (as in "Falling back from groq to local model WhisperSmall").
std::string_view debug_name(LocalModelVariant variant);
// "Whisper Tiny (English)" ...: for messages meant for the user.
std::string_view display_name(LocalModelVariant variant);
// The files that must lie in the variant's folder, in the order checks report them.
std::span<const std::string_view> required_files(LocalModelVariant variant);
LocalEngineKind engine_kind(LocalModelVariant variant);
// The whisper.cpp model file of a Whisper variant; empty for the others.
std::string_view ggml_filename(LocalModelVariant variant);
// Exact match of an id (no trimming, case matters).
std::optional<LocalModelVariant> variant_from_id(std::string_view id);

// "whisper", "parakeet", "cohere", "sensevoice" (the `backend=` of log lines).
std::string_view as_str(LocalEngineKind kind);

// Moves the legacy folder `src` to `dst` (merging into an existing `dst`);
// the error is the I/O error's text.
using MoveModelsDirectory =
    std::function<std::expected<void, std::string>(const std::filesystem::path& src, const std::filesystem::path& dst)>;
// The program's own models-folder move.
MoveModelsDirectory default_models_directory_move();

// `<models>/transcription/<id>`, after moving a legacy `<models>/local-whisper`
// folder to `<models>/transcription` (a failed move is logged and ignored).
std::filesystem::path variant_model_dir_in(const std::filesystem::path& models, LocalModelVariant variant,
                                           const MoveModelsDirectory& move = default_models_directory_move());
// The same under the configured models folder (local_model::models_dir). Fails
// only when the models folder itself cannot be found (no home folder).
std::expected<std::filesystem::path, std::string> variant_model_dir(LocalModelVariant variant);

// The first required file of `variant` that the file system cannot describe
// in `dir` (symbolic links followed), or nothing when all are there.
std::optional<std::string_view> first_missing_file(const std::filesystem::path& dir, LocalModelVariant variant);

}  // namespace sorvanta::local_model
