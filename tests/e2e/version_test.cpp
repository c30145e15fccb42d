#include "support/test_env.h"

namespace sorvanta {
namespace {

TEST(Version, PrintsNameAndVersion) {
    test::ScopedDataDir env;
    for (const char* flag : {"-v", "--version"}) {
        auto r = test::run_cli({flag});
        EXPECT_EQ(r.exit_code, 0) << flag << "\n" << r;
        EXPECT_EQ(r.out, "sorvanta-cli 0.63.0\n") << flag;
    }
}

}  // namespace
}  // namespace sorvanta
