/*
 * Checks the local model catalogue tables and how model folders are found. Each variant's id,
 * debug name, display name, engine kind and required files must agree with one another.
 * variant_model_dir_in moves a legacy "local-whisper" folder into "transcription", merging into
 * one that already exists and logging a warning when the move fails. first_missing_file then looks
 * in that folder in table order. A last test reads the models folder from settings.json and
 * locates the CUDA pack from it and from the data directory.
 */
#include "features/local_model/catalogue.h"

#include "fakes.h"
#include "features/local_model/cuda_pack.h"
#include "features/local_model/models_paths.h"
#include "features/settings/store.h"
#include "support/test_env.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace sorvanta::local_model {
namespace {

using test::LogCapture;
using test::ScratchDir;
using test::write_file;

// The catalogue is checked for what a table can get wrong: ids that collide,
// do not read back or cannot name a folder; names that drift apart from
// their id; files that belong to another variant or another engine.

// "whisper_tiny_en" -> "WhisperTinyEn": the Debug name is the id in Pascal case.
std::string pascal_case(std::string_view id) {
    std::string out;
    bool upper = true;
    for (char c : id) {
        // An underscore is dropped and only marks the next char for upper case, so "a__b" gives
        // "AB" and a digit stays as it is.
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        upper = false;
    }
    return out;
}

TEST(Catalogue, IdsAreDistinctFolderNamesThatReadBack) {
    std::set<std::string_view> ids, debugs, displays;
    // Walking by index lets each enum value be checked against its position in kAllVariants.
    for (std::size_t i = 0; i < kAllVariants.size(); ++i) {
        const auto v = kAllVariants[i];
        const auto id = as_str(v);
        SCOPED_TRACE(std::string(id));
        EXPECT_EQ(static_cast<std::size_t>(v), i);  // every column is indexed by the value
        ASSERT_FALSE(id.empty());
        // Only lower-case letters, digits and underscores pass, so the id can name a folder and
        // its Pascal-case form has no stray characters.
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }));
        EXPECT_EQ(variant_from_id(id), v);
        EXPECT_EQ(debug_name(v), pascal_case(id));
        EXPECT_FALSE(display_name(v).empty());
        // set::insert reports false for a duplicate, so any collision among ids, debug names or
        // display names fails for the later variant.
        EXPECT_TRUE(ids.insert(id).second);
        EXPECT_TRUE(debugs.insert(debug_name(v)).second);
        EXPECT_TRUE(displays.insert(display_name(v)).second);
    }
    // Exact match only.
    EXPECT_EQ(variant_from_id("Whisper_small"), std::nullopt);
    EXPECT_EQ(variant_from_id(" whisper_small"), std::nullopt);
    EXPECT_EQ(variant_from_id("whisper_small "), std::nullopt);
    // The Pascal-case debug name is not accepted as an id either.
    EXPECT_EQ(variant_from_id("WhisperSmall"), std::nullopt);
    EXPECT_EQ(variant_from_id(""), std::nullopt);
    EXPECT_EQ(as_str(LocalEngineKind::Whisper), "whisper");
    EXPECT_EQ(as_str(LocalEngineKind::Parakeet), "parakeet");
    EXPECT_EQ(as_str(LocalEngineKind::Cohere), "cohere");
    EXPECT_EQ(as_str(LocalEngineKind::SenseVoice), "sensevoice");
}

TEST(Catalogue, EachVariantsFamilyNamesAndFilesAgree) {
    struct Family {
        LocalEngineKind kind;
        std::string_view id_prefix, display_prefix;
    };
    // Prefixes are compared with starts_with, so the SenseVoice entry uses its whole id while the
    // other prefixes end in an underscore.
    const Family families[] = {
        {LocalEngineKind::Whisper, "whisper_", "Whisper "},
        {LocalEngineKind::Parakeet, "parakeet_", "Parakeet "},
        {LocalEngineKind::Cohere, "cohere_", "Cohere "},
        {LocalEngineKind::SenseVoice, "sense_voice", "SenseVoice "},
    };
    for (auto v : kAllVariants) {
        const std::string id(as_str(v));
        const std::string display(display_name(v));
        SCOPED_TRACE(id);
        const auto family = std::find_if(std::begin(families), std::end(families),
                                         [&](const Family& f) { return id.starts_with(f.id_prefix); });
        // A variant whose id matches no listed prefix fails here, so a new engine family needs its
        // own row in this table.
        ASSERT_NE(family, std::end(families));
        EXPECT_EQ(engine_kind(v), family->kind);
        EXPECT_TRUE(display.starts_with(family->display_prefix)) << display;

        // Plain, distinct file names: each is looked up as `<folder>/<name>`.
        const auto files = required_files(v);
        ASSERT_FALSE(files.empty());
        std::set<std::string_view> distinct(files.begin(), files.end());
        EXPECT_EQ(distinct.size(), files.size());
        for (auto name : files) {
            // Rejecting empty names, ".", ".." and slashes keeps `<folder>/<name>` a direct child
            // of the variant's folder.
            EXPECT_FALSE(name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) << name;
            // External weights lie beside the graph that names them, and are checked right after it.
            if (name.ends_with(".onnx.data")) {
                // The names were shown distinct just above, so std::find lands on this entry, and
                // the entry before it must be the graph, e.g. "x.onnx" before "x.onnx.data".
                const auto at = std::find(files.begin(), files.end(), name);
                ASSERT_NE(at, files.begin()) << name;
                EXPECT_EQ(std::string(*(at - 1)) + ".data", name);
            }
        }

        if (engine_kind(v) == LocalEngineKind::Whisper) {
            // One ggml file of this size and language: a swapped row shows here.
            ASSERT_EQ(files.size(), 1u);
            const std::string file(files[0]);
            EXPECT_EQ(ggml_filename(v), file);
            EXPECT_TRUE(file.starts_with("ggml-") && file.ends_with(".bin")) << file;
            const bool english = id.ends_with("_en");
            EXPECT_EQ(file.find(".en-") != std::string::npos, english) << file;
            EXPECT_EQ(display.find("(English") != std::string::npos, english) << display;
            // Example: "whisper_tiny_en" gives "tiny_en", the English suffix is cut to "tiny", the
            // file must contain "-tiny" and the display name must contain " Tiny".
            std::string size = id.substr(std::string_view("whisper_").size());
            if (english) size.resize(size.size() - 3);
            EXPECT_NE(file.find("-" + size), std::string::npos) << file;
            size[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(size[0])));
            EXPECT_NE(display.find(" " + size), std::string::npos) << display;
        } else {
            // Every non-Whisper variant has an empty ggml_filename and lists no .bin file.
            EXPECT_EQ(ggml_filename(v), "");
            for (auto name : files) EXPECT_FALSE(name.ends_with(".bin")) << name;
        }
    }
    // The two Parakeet models differ only in their folder.
    const auto v3 = required_files(LocalModelVariant::ParakeetTdt), v2 = required_files(LocalModelVariant::ParakeetTdtEnglish);
    // std::equal over both ranges also requires the same length and the same order.
    EXPECT_TRUE(std::equal(v3.begin(), v3.end(), v2.begin(), v2.end()));
}

TEST(Catalogue, LegacyFolderMovesIntoTranscriptionAndIsFoundThere) {
    ScratchDir models("legacy");
    // Before the lookup the file exists only under the legacy "local-whisper" folder.
    write_file(models.path() / "local-whisper" / "whisper_small" / "ggml-small-q8_0.bin");
    LogCapture logs(log::Level::warn);
    // The lookup itself does the move: it returns the "transcription" path, and the legacy folder
    // no longer exists afterwards.
    auto dir = variant_model_dir_in(models.path(), LocalModelVariant::WhisperSmall);
    EXPECT_EQ(dir, models.path() / "transcription" / "whisper_small");
    EXPECT_FALSE(std::filesystem::exists(models.path() / "local-whisper"));
    // No missing file means the ggml file arrived together with its folder.
    EXPECT_EQ(first_missing_file(dir, LocalModelVariant::WhisperSmall), std::nullopt);
    // Nothing left to move: no warning either time.
    EXPECT_EQ(variant_model_dir_in(models.path(), LocalModelVariant::WhisperSmall), dir);
    EXPECT_TRUE(logs.take().empty());
}

TEST(Catalogue, LegacyFolderMergesIntoAnExistingTranscriptionFolder) {
    ScratchDir models("legacy-merge");
    // The existing transcription folder holds another variant's file, which must survive the merge
    // while whisper_tiny's file arrives beside it.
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
    // The injected rename always fails, yet the lookup still returns the transcription path and
    // logs the rename error in a warning.
    auto refuse = [](const std::filesystem::path&, const std::filesystem::path&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Permission denied (os error 13)"));
    };
    EXPECT_EQ(variant_model_dir_in(models.path(), LocalModelVariant::SenseVoice, refuse),
              models.path() / "transcription" / "sense_voice");
    auto lines = logs.take();
    // One failed move gives exactly one warning line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Failed to prepare models directory layout: Failed to rename local model folder: "
                            "Permission denied (os error 13)"),
              std::string::npos)
        << lines[0];
}

TEST(Catalogue, FirstMissingFileFollowsTheTableOrderAndEachVariantItsOwnFolder) {
    ScratchDir models("missing");
    auto cohere = variant_model_dir_in(models.path(), LocalModelVariant::CohereTranscribe);
    // Every Cohere file except the external decoder weights is written, so that file is the first
    // one missing in table order.
    for (auto name : required_files(LocalModelVariant::CohereTranscribe))
        if (name != "cohere-decoder.int4.onnx.data") write_file(cohere / name);
    EXPECT_EQ(first_missing_file(cohere, LocalModelVariant::CohereTranscribe), "cohere-decoder.int4.onnx.data");

    auto v3 = variant_model_dir_in(models.path(), LocalModelVariant::ParakeetTdt);
    auto v2 = variant_model_dir_in(models.path(), LocalModelVariant::ParakeetTdtEnglish);
    // The two Parakeet variants share file names but get distinct folders. Files written for one
    // leave the other's empty folder reporting the head of its list, "encoder-model.int8.onnx".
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
    // Settings cached by an earlier test would hide the settings.json written below, so the cache
    // is cleared here and again at the end.
    settings::reset_settings_cache_for_tests();
    ScratchDir models("configured");
    write_file(models.path() / "local-whisper" / "sense_voice" / "model.int8.onnx");
    write_file(data.data_dir() / "settings.json",
               nlohmann::json{{"general", {{"modelsDirectory", "  " + models.path().string() + "\t"}}}}.dump());
    auto dir = variant_model_dir(LocalModelVariant::SenseVoice);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, models.path() / "transcription" / "sense_voice");
    // The legacy sense_voice file was moved into the configured folder's "transcription" tree.
    EXPECT_TRUE(std::filesystem::exists(*dir / "model.int8.onnx"));

    // The pack is looked for at kCudaPackRelativeDir under both the configured models folder and
    // the data directory.
    auto where = CudaPackLocations::current();
    EXPECT_EQ(where.in_models, models.path() / local_model::kCudaPackRelativeDir);
    EXPECT_EQ(where.in_data_dir, data.data_dir() / local_model::kCudaPackRelativeDir);
    EXPECT_FALSE(cuda_pack_installed());
    for (auto name : kCudaPackFiles) write_file(where.in_data_dir / name);
    EXPECT_TRUE(cuda_pack_installed());  // used where it lies: unverified packs never move
    EXPECT_EQ(onnxruntime_dylib_path(), where.in_data_dir / "libonnxruntime.so.1");
    // Finding and locating the pack does not load its runtime.
    EXPECT_FALSE(cuda_pack_runtime_loaded());
    settings::reset_settings_cache_for_tests();
}

}  // namespace
}  // namespace sorvanta::local_model
