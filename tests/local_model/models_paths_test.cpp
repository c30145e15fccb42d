/*
 * Checks how the models directory is resolved from the general.modelsDirectory setting. Each case
 * resets the settings cache, writes a settings file with or without that key, and expects either
 * the trimmed value or, for a blank or absent value, home()/.sorvanta/models. The CUDA pack folder
 * is always the same accelerator subpath under whichever base it is built from. Resolving these
 * paths creates nothing on disk.
 */
#include "features/local_model/models_paths.h"

#include "settings/settings_fixture.h"

namespace sorvanta::test {
namespace {

namespace fs = std::filesystem;
using platform::json::Json;
using ModelsPathsTest = SettingsTest;

TEST_F(ModelsPathsTest, ModelsDirectory) {
    struct Case {
        Json models_directory;  // null: key absent
        std::optional<fs::path> expected;  // nullopt: <home>/.sorvanta/models
    };
    // A leading no-break space and a trailing tab are trimmed as well, while the tilde is kept as
    // written and not expanded.
    const Case cases[] = {
        {"  /m1  ", fs::path("/m1")},
        {"\u00a0/m2\t", fs::path("/m2")},
        {"~/models", fs::path("~/models")},
        {" \t ", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.models_directory.dump());
        // Cleared so that each case reads the settings file it has just written, not a result from
        // an earlier case.
        settings::reset_settings_cache_for_tests();
        Json general = Json::object();
        if (!c.models_directory.is_null()) general["modelsDirectory"] = c.models_directory;
        write_settings(Json{{"general", general}});
        auto dir = local_model::models_dir();
        ASSERT_TRUE(dir);
        // SORVANTA_DATA_DIR is set by the fixture and plays no part.
        EXPECT_EQ(*dir, c.expected.value_or(home() / ".sorvanta" / "models"));
        EXPECT_EQ(*local_model::cuda_pack_dir_in_models(), *dir / "accelerators/onnxruntime/cuda/1.24.4/linux-x64");
    }
    EXPECT_EQ(*local_model::cuda_pack_dir_in_data_dir(), data_dir() / "accelerators/onnxruntime/cuda/1.24.4/linux-x64");
    EXPECT_FALSE(fs::exists(home() / ".sorvanta"));
}

}  // namespace
}  // namespace sorvanta::test
