#include "platform/shared_library.h"

#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

using StrError = char* (*)(int);

TEST(SharedLibrary, LooksUpExportedFunctions) {
    auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library.has_value()) << library.error();
    EXPECT_EQ(library->file(), "libc.so.6");
    StrError found = nullptr;
    std::string missing;
    library->look_up("strerror", found, missing);
    ASSERT_TRUE(missing.empty()) << missing;
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found(0), "Success");

    // The first missing name is kept; later look-ups are skipped.
    StrError absent = nullptr;
    library->look_up("sorvanta_absent_function", absent, missing);
    library->look_up("strerror", absent, missing);
    EXPECT_EQ(missing, "libc.so.6 does not export sorvanta_absent_function");
    EXPECT_EQ(absent, nullptr);

    // A moved-from library gives nothing away.
    SharedLibrary moved = std::move(*library);
    EXPECT_TRUE(moved.symbol("strerror").has_value());
    EXPECT_FALSE(library->symbol("strerror").has_value());
}

// A file that is not there, or not a shared object: the file and the
// dynamic loader's own reason, no crash.
TEST(SharedLibrary, OpenFailuresNameTheFileAndTheReason) {
    auto absent = SharedLibrary::open("libsorvanta-absent.so.1");
    ASSERT_FALSE(absent.has_value());
    EXPECT_TRUE(absent.error().starts_with("cannot open libsorvanta-absent.so.1: ")) << absent.error();
    EXPECT_NE(absent.error().find("No such file or directory"), std::string::npos) << absent.error();

    test::TempDir dir;
    const std::string text_file = (dir / "libtext.so.1").string();
    test::write_file(text_file, "not a shared object\n");
    auto not_a_library = SharedLibrary::open(text_file);
    ASSERT_FALSE(not_a_library.has_value());
    EXPECT_TRUE(not_a_library.error().starts_with("cannot open " + text_file + ": ")) << not_a_library.error();
    EXPECT_GT(not_a_library.error().size(), ("cannot open " + text_file + ": ").size()) << not_a_library.error();
}

}  // namespace
}  // namespace sorvanta::platform
