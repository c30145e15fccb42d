// The command line through the built program: exit statuses, streams,
// help and usage errors, the Vulkan probe, the ONNX Runtime lookup and the
// start-up order (settings and analytics only after a successful parse).
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Prefix of the warning printed when the ONNX Runtime library cannot be loaded. The tests append
// the reason to it, for example "dylib not found\n", and count the prefix to check that the
// warning appears exactly once per run.
constexpr const char* kOrtWarning = "Warning: ONNX Runtime not available (local models will not work): ";
// First line of the root help text. Explicit --help prints it on stdout, while a bare invocation
// prints it on stderr, so both streams are compared against this one constant.
constexpr const char* kAbout =
    "Sorvanta transcription CLI. Transcribe audio files and query the transcription database.\n";

// Wraps each argument in brackets, so {"list", "-v"} becomes "[list][-v]". Failure messages then
// show exactly where arguments begin, and an empty argument still shows as "[]".
std::string line_of(const Args& args) {
    std::string out;
    for (const auto& a : args) out += "[" + a + "]";
    return out;
}

// Restarts the search one character past each hit, so overlapping matches count: part "aa" in text
// "aaa" gives 2. Most tests use it to demand exactly one occurrence of a message.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The program under another folder, so that the libraries beside it can be
// arranged per test. A hard link keeps it cheap; /proc/self/exe reports the
// link's own path.
fs::path install_program(const fs::path& dir) {
    fs::create_directories(dir);
    fs::path target = dir / "sorvanta-cli";
    std::error_code ec;
    // The error_code overload keeps a failed link from throwing, for example across file systems
    // or when the target already exists. The copy below then takes over and overwrites any earlier
    // file.
    fs::create_hard_link(test::cli_path(), target, ec);
    if (ec) fs::copy_file(test::cli_path(), target, fs::copy_options::overwrite_existing);
    return target;
}

// Creates the parent folders first. The temporary stream is flushed and closed at the end of the
// statement, and binary mode writes the content byte for byte.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Options are taken by value, so setting the binary here never changes the caller's options.
test::RunResult run_at(const fs::path& program, const Args& args, test::RunOptions options = {}) {
    options.binary = program;
    return test::run_cli(args, options);
}

// Only the top-level lowercase flags print the version, on stdout with status 0. Uppercase -V, and
// -v placed after a subcommand, are usage errors with status 2.
TEST(CommandLine, VersionAndUnknownVersionFlags) {
    test::ScopedDataDir env;
    for (const char* flag : {"-v", "--version"}) {
        auto r = test::run_cli({flag});
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.out, "sorvanta-cli 0.63.0\n");
        EXPECT_EQ(r.err, "");
    }
    for (const Args& args : {Args{"-V"}, Args{"list", "-v"}}) {
        auto r = test::run_cli(args);
        EXPECT_EQ(r.exit_code, 2) << line_of(args) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("error: unexpected argument '-")) << r;
    }
}

// A missing command, at the root or inside a command group, is a usage error. It gives status 2
// and prints that level's help on stderr, starting with the group's own about line and including
// its Commands list.
TEST(CommandLine, EmptyCommandShowsHelpOnStderr) {
    test::ScopedDataDir env;
    const std::vector<std::pair<Args, std::string>> cases = {
        {{}, kAbout},
        {{"meetings"}, "Manage meetings (list, import, etc.)\n"},
        {{"skills"}, "Manage Sorvanta AI skills\n"},
        {{"dictionary"}, "Manage Sorvanta dictionary lists and entries\n"},
        {{"styles"}, "Manage custom Sorvanta dictation styles\n"},
        {{"dictionary", "entries"}, "List, add, remove, or toggle dictionary entries\n"},
    };
    for (const auto& [args, about] : cases) {
        auto r = test::run_cli(args);
        EXPECT_EQ(r.exit_code, 2) << line_of(args) << r;
        EXPECT_EQ(r.out, "") << line_of(args);
        EXPECT_TRUE(r.err.starts_with(about)) << line_of(args) << r;
        EXPECT_NE(r.err.find("\nCommands:\n"), std::string::npos) << r;
    }
}

// Each case must fail with status 2, print nothing on stdout, and put both the specific problem
// and a usage line on stderr. Example: port 65536 is one past the accepted range of 0 to 65535.
// The probe flag followed by another argument is rejected, so the probe only works on its own.
TEST(CommandLine, UsageErrorsNameTheProblem) {
    test::ScopedDataDir env;
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"transcribe", "--batch-vad", "fast", "x.wav"}, "[possible values: auto, neural, rms]"},
        {{"--format", "JSON", "list"}, "invalid value 'JSON' for '--format <FORMAT>'"},
        {{"login", "--port", "65536"}, "65536 is not in 0..=65535"},
        {{"transcribe", "--model", "a", "--model", "b", "x.wav"}, "'--model <MODEL>' cannot be used multiple times"},
        {{"--format", "json"}, "requires a subcommand"},
        {{"get"}, "<ID>"},
        {{"--sorvanta-probe-vulkan", "extra"}, "unexpected argument '--sorvanta-probe-vulkan' found"},
    };
    for (const auto& [args, message] : cases) {
        auto r = test::run_cli(args);
        EXPECT_EQ(r.exit_code, 2) << line_of(args) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(message), std::string::npos) << line_of(args) << r;
        EXPECT_NE(r.err.find("Usage: sorvanta-cli"), std::string::npos) << r;
    }
}

// --format is accepted before the subcommand, after it, after other options, between a group and
// its subcommand, and in the --format=json form. Only the absence of a usage error is checked, so
// a command's own failure does not count against this test.
TEST(CommandLine, FormatIsAcceptedAtEveryPosition) {
    test::ScopedDataDir env;
    for (const Args& args : {Args{"--format", "json", "list"}, Args{"list", "--format", "json"},
                             Args{"list", "--limit", "3", "--format", "json"},
                             Args{"meetings", "--format", "json", "list"}, Args{"dictionary", "lists", "--format=json"}}) {
        auto r = test::run_cli(args);
        EXPECT_NE(r.exit_code, 2) << line_of(args) << r;
        EXPECT_EQ(r.err.find("error: "), std::string::npos) << line_of(args) << r;
    }
}

// Help the user asked for goes to stdout with status 0. This differs from help shown for a missing
// command, which goes to stderr. The "help list" and "list --help" forms must give the same text,
// including the default for --limit.
TEST(CommandLine, HelpGoesToStdout) {
    test::ScopedDataDir env;
    for (const Args& args : {Args{"help", "list"}, Args{"list", "--help"}}) {
        auto r = test::run_cli(args);
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.starts_with("List recent transcriptions\n\nUsage: sorvanta-cli list [OPTIONS]\n")) << r;
        EXPECT_NE(r.out.find("--limit <LIMIT>"), std::string::npos);
        EXPECT_NE(r.out.find("[default: 20]"), std::string::npos);
    }
    auto root = test::run_cli({"--help"});
    EXPECT_EQ(root.exit_code, 0);
    EXPECT_TRUE(root.out.starts_with(kAbout)) << root;
}

TEST(CommandLine, VulkanProbeAnswersThroughItsStatusOnly) {
    test::ScopedDataDir env;
    test::RunOptions options;
    // Software devices stay hidden, as on a machine without a GPU.
    options.env["GGML_VK_VISIBLE_DEVICES"] = std::nullopt;
    options.env["SORVANTA_LOG"] = std::nullopt;
    // With no device visible, the probe's whole answer is status 2. It prints nothing at all and
    // does not even create the data directory.
    auto r = test::run_cli({"--sorvanta-probe-vulkan"}, options);
    EXPECT_EQ(r.exit_code, 2) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(env.data_dir())) << "the probe touches no settings";
}

TEST(CommandLine, HelpAndUsageErrorsReadNoSettings) {
    test::ScopedDataDir env;
    // A status other than 1 means the run ended at parsing or help. The check that no
    // settings.json appears shows that settings are handled only after a successful parse.
    for (const Args& args : {Args{"--help"}, Args{}, Args{"list", "--limit", "x"}, Args{"-v"}}) {
        auto r = test::run_cli(args);
        EXPECT_NE(r.exit_code, 1) << r;
        EXPECT_FALSE(fs::exists(env.data_dir() / "settings.json")) << line_of(args);
    }
}

// What start-up does before its logging is set up (the accelerator pack check
// reads the general settings) waits for the user's filter: an empty or "off"
// filter keeps standard error silent even when settings.json does not parse.
TEST(CommandLine, StartUpEventsFollowTheFilter) {
    test::ScopedDataDir env;
    // A lone "{" is invalid JSON, so loading the general settings fails. Under an empty or "off"
    // filter this failure is silent, and both commands still exit 0.
    write_file(env.data_dir() / "settings.json", "{");
    for (const char* filter : {"", "off"}) {
        for (const Args& args : {Args{"--version"}, Args{"list"}}) {
            test::RunOptions options;
            options.env["SORVANTA_LOG"] = filter;
            auto r = test::run_cli(args, options);
            EXPECT_EQ(r.exit_code, 0) << r;
            EXPECT_EQ(r.err, "") << filter << " " << line_of(args);
        }
    }
    test::RunOptions options;
    // With SORVANTA_LOG removed, the default filter lets the warning through. NO_COLOR keeps the
    // line free of escape codes, so the plain substring matches exactly once per run.
    options.env["SORVANTA_LOG"] = std::nullopt;
    options.env["NO_COLOR"] = "1";
    auto r = test::run_cli({"--version"}, options);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(count_of(r.err, "warning sorvanta::settings: Failed to load settings for 'general'"), 1u) << r;
}

// A command that fails after a successful parse exits with 1, not the usage status 2. Its stderr
// holds exactly one "Error: " message and ends with a newline.
TEST(CommandLine, FailingCommandPrintsOneErrorLine) {
    test::ScopedDataDir env;
    auto r = test::run_cli({"transcribe", "missing.wav"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(count_of(r.err, "Error: "), 1u) << r;
    EXPECT_NE(r.err.find("Error: File not found: missing.wav\n"), std::string::npos) << r;
    EXPECT_TRUE(r.err.ends_with("\n"));
}

TEST(CommandLine, AnalyticsRespectsTelemetryAndPrivateMode) {
    struct Case {
        const char* settings;
        const char* line;
    };
    const Case cases[] = {
        {R"({"general": {"telemetryLevel": "off"}})",
         "sorvanta::analytics: Analytics disabled (telemetry_level=Off, private_mode=false)"},
        {R"({"general": {"telemetryLevel": "on"}, "transcription": {"postTranscription": {"privateMode": true}}})",
         "sorvanta::analytics: Analytics disabled (telemetry_level=On, private_mode=true)"},
        {R"({"general": {"telemetryLevel": "on", "deviceId": "dev-42"}})",
         "sorvanta::analytics: Analytics initializing (telemetry_level=On, device_id=dev-42)"},
    };
    // Each case gets a fresh data directory, so no settings carry over between cases. Telemetry
    // "off" disables analytics. Private mode disables it even when telemetry is "on". Only "on"
    // without private mode initializes, reporting the deviceId from the settings. Each run logs
    // exactly one decision line.
    for (const auto& c : cases) {
        test::ScopedDataDir env;
        write_file(env.data_dir() / "settings.json", c.settings);
        test::RunOptions options;
        options.env["SORVANTA_LOG"] = "sorvanta::analytics=debug";
        options.env["NO_COLOR"] = "1";
        auto r = test::run_cli({"logout"}, options);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.settings << r;
        EXPECT_EQ(count_of(r.err, "Analytics disabled") + count_of(r.err, "Analytics initializing"), 1u) << r;
    }
}

TEST(OnnxRuntimeLookup, MissingLibraryWarnsOnceAndEverythingRuns) {
    test::ScopedDataDir env;
    // The program is placed alone in its own folder, with no library beside it. So every run here
    // exercises the failed lookup.
    fs::path program = install_program(env.root() / "bare");
    const std::string warning = std::string(kOrtWarning) + "dylib not found\n";

    auto version = run_at(program, {"-v"});
    EXPECT_EQ(version.exit_code, 0) << version;
    EXPECT_EQ(version.out, "sorvanta-cli 0.63.0\n");
    EXPECT_EQ(version.err, warning);

    // The warning comes before the help and before the parse error, which shows the lookup runs
    // before arguments are parsed. The exit statuses stay the same as without the warning.
    auto help = run_at(program, {});
    EXPECT_EQ(help.exit_code, 2);
    EXPECT_TRUE(help.err.starts_with(warning + kAbout)) << help;

    auto usage = run_at(program, {"list", "--limit", "x"});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_TRUE(usage.err.starts_with(warning + "error: ")) << usage;

    auto command = run_at(program, {"list"});
    EXPECT_TRUE(command.err.starts_with(warning)) << command;
    EXPECT_EQ(count_of(command.err, kOrtWarning), 1u) << command;
}

TEST(OnnxRuntimeLookup, LibraryBesideTheProgramGivesNoWarning) {
    test::ScopedDataDir env;
    auto r = test::run_cli({"-v"});
    EXPECT_EQ(r.err, "");  // the build folder has the library beside the program
    // A symbolic link named libonnxruntime.so.1 beside the linked program is enough for the lookup
    // to succeed.
    fs::path program = install_program(env.root() / "beside");
    fs::create_symlink(test::ort_library_path(), env.root() / "beside" / "libonnxruntime.so.1");
    auto linked = run_at(program, {"-v"});
    EXPECT_EQ(linked.err, "") << linked;
}

TEST(OnnxRuntimeLookup, BundledFolderWinsAndAFailedLoadIsFinal) {
    test::ScopedDataDir env;
    fs::path root = env.root() / "install";
    fs::path program = install_program(root / "bin");
    // A good library in ../lib/Sorvanta and a broken one beside: the bundled
    // one is taken.
    fs::create_directories(root / "lib" / "Sorvanta");
    // The bundled folder ../lib/Sorvanta, relative to the program's folder, is tried first. The
    // broken file beside the program is therefore never loaded, and no warning appears.
    fs::create_symlink(test::ort_library_path(), root / "lib" / "Sorvanta" / "libonnxruntime.so.1");
    write_file(root / "bin" / "libonnxruntime.so.1", "not a library");
    auto r = run_at(program, {"-v"});
    EXPECT_EQ(r.err, "") << r;

    // The bundled one broken: its load error is reported and the one beside
    // is not tried.
    fs::remove(root / "lib" / "Sorvanta" / "libonnxruntime.so.1");
    fs::remove(root / "bin" / "libonnxruntime.so.1");
    // Now the bundled file exists as a regular file but is not a library, while a good one sits
    // beside the program.
    write_file(root / "lib" / "Sorvanta" / "libonnxruntime.so.1", "not a library");
    fs::create_symlink(test::ort_library_path(), root / "bin" / "libonnxruntime.so.1");
    auto broken = run_at(program, {"-v"});
    EXPECT_EQ(broken.exit_code, 0);
    EXPECT_TRUE(broken.err.starts_with(kOrtWarning)) << broken;
    // The run still exits 0. The single warning names the bundled folder in resolved form, and the
    // newline count of one shows that the library beside the program was not tried afterwards.
    EXPECT_NE(broken.err.find(fs::canonical(root / "lib" / "Sorvanta").string()), std::string::npos) << broken;
    EXPECT_EQ(count_of(broken.err, "\n"), 1u) << broken;

    // A dangling link in ../lib/Sorvanta is no regular file: the one beside
    // is taken.
    fs::remove(root / "lib" / "Sorvanta" / "libonnxruntime.so.1");
    // A link to a missing target does not count as a regular file. The bundled entry is treated as
    // absent, and the library beside the program loads without any warning.
    fs::create_symlink(root / "nowhere.so", root / "lib" / "Sorvanta" / "libonnxruntime.so.1");
    auto dangling = run_at(program, {"-v"});
    EXPECT_EQ(dangling.err, "") << dangling;
}

}  // namespace
}  // namespace sorvanta
