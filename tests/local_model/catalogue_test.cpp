#include "features/local_model/catalogue.h"

#include "fakes.h"
#include "features/local_model/cuda_pack.h"
#include "features/local_model/models_paths.h"
#include "features/settings/store.h"
#include "support/test_env.h"

#include <nlohmann/json.hpp>

namespace sorvanta::local_model {
namespace {

using test::LogCapture;
using test::ScratchDir;
using test::write_file;

TEST(Catalogue, EveryVariantsIdNamesKindAndFiles) {
    struct Row {
        std::string_view id, debug, display;
        LocalEngineKind kind;
        std::vector<std::string_view> files;
    };
    const std::vector<Row> table = {
        {"whisper_tiny_en", "WhisperTinyEn", "Whisper Tiny (English)", LocalEngineKind::Whisper, {"ggml-tiny.en-q8_0.bin"}},
        {"whisper_base_en", "WhisperBaseEn", "Whisper Base (English)", LocalEngineKind::Whisper, {"ggml-base.en-q8_0.bin"}},
        {"whisper_small_en", "WhisperSmallEn", "Whisper Small (English, Recommended)", LocalEngineKind::Whisper,
         {"ggml-small.en-q8_0.bin"}},
        {"whisper_tiny", "WhisperTiny", "Whisper Tiny (Multilingual)", LocalEngineKind::Whisper, {"ggml-tiny-q8_0.bin"}},
        {"whisper_base", "WhisperBase", "Whisper Base (Multilingual)", LocalEngineKind::Whisper, {"ggml-base-q8_0.bin"}},
        {"whisper_small", "WhisperSmall", "Whisper Small (Multilingual, Recommended)", LocalEngineKind::Whisper,
         {"ggml-small-q8_0.bin"}},
        {"whisper_medium", "WhisperMedium", "Whisper Medium (Multilingual)", LocalEngineKind::Whisper,
         {"ggml-medium-q5_0.bin"}},
        {"whisper_turbo", "WhisperTurbo", "Whisper Large v3 Turbo (Multilingual)", LocalEngineKind::Whisper,
         {"ggml-large-v3-turbo-q5_0.bin"}},
        {"parakeet_tdt", "ParakeetTdt", "Parakeet TDT 0.6B v3 (European)", LocalEngineKind::Parakeet,
         {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}},
        {"parakeet_tdt_english", "ParakeetTdtEnglish", "Parakeet TDT 0.6B v2 (English)", LocalEngineKind::Parakeet,
         {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}},
        {"cohere_transcribe", "CohereTranscribe", "Cohere Transcribe 03-2026", LocalEngineKind::Cohere,
         {"cohere-encoder.int4.onnx", "cohere-encoder.int4.onnx.data", "cohere-decoder.int4.onnx",
          "cohere-decoder.int4.onnx.data", "tokens.txt"}},
        {"sense_voice", "SenseVoice", "SenseVoice (CJK + English)", LocalEngineKind::SenseVoice,
         {"model.int8.onnx", "tokens.txt"}},
    };
    ASSERT_EQ(table.size(), kAllVariants.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto v = kAllVariants[i];
        const auto& row = table[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(static_cast<size_t>(v), i);
        EXPECT_EQ(as_str(v), row.id);
        EXPECT_EQ(debug_name(v), row.debug);
        EXPECT_EQ(display_name(v), row.display);
        EXPECT_EQ(engine_kind(v), row.kind);
        auto files = required_files(v);
        EXPECT_EQ(std::vector<std::string_view>(files.begin(), files.end()), row.files);
        EXPECT_EQ(variant_from_id(row.id), v);
        EXPECT_EQ(ggml_filename(v), row.kind == LocalEngineKind::Whisper ? row.files[0] : std::string_view());
    }
    EXPECT_EQ(variant_from_id("Whisper_small"), std::nullopt);
    EXPECT_EQ(variant_from_id(" whisper_small"), std::nullopt);
    EXPECT_EQ(as_str(LocalEngineKind::Whisper), "whisper");
    EXPECT_EQ(as_str(LocalEngineKind::Parakeet), "parakeet");
    EXPECT_EQ(as_str(LocalEngineKind::Cohere), "cohere");
    EXPECT_EQ(as_str(LocalEngineKind::SenseVoice), "sensevoice");
}

TEST(Catalogue, LegacyFolderMovesIntoTranscriptionAndIsFoundThere) {
    ScratchDir models("legacy");
    write_file(models.path() / "local-whisper" / "whisper_small" / "ggml-small-q8_0.bin");
    LogCapture logs(log::Level::warn);
    auto dir = variant_model_dir_in(models.path(), LocalModelVariant::WhisperSmall);
    EXPECT_EQ(dir, models.path() / "transcription" / "whisper_small");
    EXPECT_FALSE(std::filesystem::exists(models.path() / "local-whisper"));
    EXPECT_EQ(first_missing_file(dir, LocalModelVariant::WhisperSmall), std::nullopt);
    // Nothing left to move: no warning either time.
    EXPECT_EQ(variant_model_dir_in(models.path(), LocalModelVariant::WhisperSmall), dir);
    EXPECT_TRUE(logs.take().empty());
}

TEST(Catalogue, LegacyFolderMergesIntoAnExistingTranscriptionFolder) {
    ScratchDir models("legacy-merge");
    write_file(models.path() / "local-whisper" / "whisper_tiny" / "ggml-tiny-q8_0.bin", "legacy");
    write_file(models.path() / "transcription" / "sense_voice" / "tokens.txt", "kept");
    auto dir = variant_model_dir_in(models.path(), LocalModelVariant::WhisperTiny);
    EXPECT_EQ(first_missing_file(dir, LocalModelVariant::WhisperTiny), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(models.path() / "transcription" / "sense_voice" / "tokens.txt"));
}

TEST(Catalogue, FailingLegacyMoveIsLoggedOnceAndTheLookupGoesOn) {
    ScratchDir models("legacy-fail");
    std::filesystem::create_directories(models.path() / "local-whisper");
    LogCapture logs(log::Level::warn);
    auto refuse = [](const std::filesystem::path&, const std::filesystem::path&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Permission denied (os error 13)"));
    };
    EXPECT_EQ(variant_model_dir_in(models.path(), LocalModelVariant::SenseVoice, refuse),
              models.path() / "transcription" / "sense_voice");
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Failed to prepare models directory layout: Failed to rename local model folder: "
                            "Permission denied (os error 13)"),
              std::string::npos)
        << lines[0];
}

TEST(Catalogue, FirstMissingFileFollowsTheTableOrderAndEachVariantItsOwnFolder) {
    ScratchDir models("missing");
    auto cohere = variant_model_dir_in(models.path(), LocalModelVariant::CohereTranscribe);
    for (auto name : required_files(LocalModelVariant::CohereTranscribe))
        if (name != "cohere-decoder.int4.onnx.data") write_file(cohere / name);
    EXPECT_EQ(first_missing_file(cohere, LocalModelVariant::CohereTranscribe), "cohere-decoder.int4.onnx.data");

    auto v3 = variant_model_dir_in(models.path(), LocalModelVariant::ParakeetTdt);
    auto v2 = variant_model_dir_in(models.path(), LocalModelVariant::ParakeetTdtEnglish);
    EXPECT_NE(v3, v2);
    for (auto name : required_files(LocalModelVariant::ParakeetTdt)) write_file(v3 / name);
    EXPECT_EQ(first_missing_file(v3, LocalModelVariant::ParakeetTdt), std::nullopt);
    EXPECT_EQ(first_missing_file(v2, LocalModelVariant::ParakeetTdtEnglish), "encoder-model.int8.onnx");
}

}  // namespace
}  // namespace sorvanta::local_model

namespace sorvanta::local_model {
namespace {

// The configured folders come from the settings and the data directory.
TEST(Catalogue, ConfiguredModelsFolderAndPackFolders) {
    sorvanta::test::ScopedDataDir data;
    settings::reset_settings_cache_for_tests();
    ScratchDir models("configured");
    write_file(models.path() / "local-whisper" / "sense_voice" / "model.int8.onnx");
    write_file(data.data_dir() / "settings.json",
               nlohmann::json{{"general", {{"modelsDirectory", "  " + models.path().string() + "\t"}}}}.dump());
    auto dir = variant_model_dir(LocalModelVariant::SenseVoice);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, models.path() / "transcription" / "sense_voice");
    EXPECT_TRUE(std::filesystem::exists(*dir / "model.int8.onnx"));

    auto where = CudaPackLocations::current();
    EXPECT_EQ(where.in_models, models.path() / local_model::kCudaPackRelativeDir);
    EXPECT_EQ(where.in_data_dir, data.data_dir() / local_model::kCudaPackRelativeDir);
    EXPECT_FALSE(cuda_pack_installed());
    for (auto name : kCudaPackFiles) write_file(where.in_data_dir / name);
    EXPECT_TRUE(cuda_pack_installed());  // used where it lies: unverified packs never move
    EXPECT_EQ(onnxruntime_dylib_path(), where.in_data_dir / "libonnxruntime.so.1");
    EXPECT_FALSE(cuda_pack_runtime_loaded());
    settings::reset_settings_cache_for_tests();
}

}  // namespace
}  // namespace sorvanta::local_model
