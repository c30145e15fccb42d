#include "speech_models/whisper_cpp/cpu_backend.h"

#include "support/temp_dir.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace sorvanta::speech_models::whisper_cpp {
namespace {

namespace fs = std::filesystem;

// A shared object that loads but is no ggml backend: the maths library.
fs::path maths_library() {
    Dl_info info{};
    double (*cosine)(double) = &::cos;
    if (::dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || info.dli_fname == nullptr) return {};
    return fs::path(info.dli_fname);
}

// Folders without a usable CPU module fail with a text naming what is
// missing, and register nothing.
TEST(WhisperCpuBackend, FoldersWithoutAUsableModuleAreNamed) {
    test::TempDir temp;
    const fs::path empty = temp.path() / "empty";
    const fs::path garbage = temp.path() / "garbage";
    const fs::path foreign = temp.path() / "foreign";
    for (const auto& dir : {empty, garbage, foreign}) fs::create_directories(dir);
    std::ofstream(garbage / "libggml-cpu-x64.so") << "not a shared object";
    std::ofstream(empty / "libggml-cpu-.so") << "no variant in the name";
    const fs::path maths = maths_library();
    ASSERT_FALSE(maths.empty());
    fs::create_symlink(maths, foreign / "libggml-cpu-haswell.so");

    struct Case {
        fs::path folder;
        std::string error_start;
    };
    for (const auto& c : {Case{empty, "no libggml-cpu-*.so in " + empty.string()},
                          Case{garbage, "cannot open " + (garbage / "libggml-cpu-x64.so").string() + ": "},
                          Case{foreign, (foreign / "libggml-cpu-haswell.so").string() + " does not export ggml_backend_score"},
                          Case{temp.path() / "absent", "no libggml-cpu-*.so in " + (temp.path() / "absent").string()}}) {
        SCOPED_TRACE(c.folder.string());
        const std::size_t devices = ggml_backend_dev_count();
        auto loaded = load_cpu_backend_from(c.folder);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().starts_with(c.error_start)) << loaded.error();
        EXPECT_EQ(ggml_backend_dev_count(), devices);
    }
}

// Beside the test program the build places every variant: the best one for
// this processor is registered as ggml's one CPU device, once.
TEST(WhisperCpuBackend, TheBestVariantBesideTheProgramIsRegisteredOnce) {
    auto first = cpu_backend();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->starts_with("libggml-cpu-")) << *first;
    EXPECT_NE(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU), nullptr);
    auto again = cpu_backend();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    std::size_t cpus = 0;
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i)
        cpus += ggml_backend_dev_type(ggml_backend_dev_get(i)) == GGML_BACKEND_DEVICE_TYPE_CPU;
    EXPECT_EQ(cpus, 1u);
}

}  // namespace
}  // namespace sorvanta::speech_models::whisper_cpp
