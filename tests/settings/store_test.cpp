/*
 * Exercises the settings store through its public calls. These cover the first load creating a
 * default document, the in-memory cache that later plain loads return, and section and root saves
 * that reread the file under the writer lock and replace it through a temporary file. They also
 * cover legacy renames applied on load without writing, and the refusal to overwrite any file that
 * fails to read. Child processes of the test binary, started with run_child_mode, supply a second
 * process under memory limits and many concurrent writers. Every test runs inside SettingsTest, so
 * file, log and cache state start empty.
 */
#include "features/settings/store.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string_view>
#include <thread>

#include "support/fault_injection.h"
#include "features/settings/section.h"
#include "features/settings/meetings_settings.h"
#include "features/paths/paths.h"
#include "platform/files.h"
#include "platform/ids.h"
#include "support/memory_limit.h"
#include "support/test_env.h"
#include "settings_fixture.h"

namespace sorvanta::test {
namespace {

using platform::json::Json;

// Permission bits including setuid, setgid and sticky, masked with 07777 so the file type bits of
// st_mode stay out of the comparisons against 0600, 0700 or 0640.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Lists leftover files with the .settings.json. prefix beside the settings file; tests expect none
// after a save, whether it succeeded or failed.
std::vector<std::string> temp_files(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name.starts_with(".settings.json.")) out.push_back(name);
    }
    return out;
}

using StoreTest = SettingsTest;

// A second process of this program adding one section to the settings.
SORVANTA_TEST_CHILD_MODE(settings_writer) {
    // Exit code 2 tells the parent the key variable was missing, 1 that the save failed.
    const char* key = std::getenv("SORVANTA_TEST_SETTINGS_KEY");
    if (key == nullptr) return 2;
    return settings::save_settings_section(key, Json{{"v", 1}}) ? 0 : 1;
}

// Under a memory limit the child sets itself (the resource named by
// SORVANTA_TEST_LIMIT, "data" or the address space), with a settings file
// whose document does not fit: reading it fails with a clear error, and so
// does a change, which then writes nothing.
SORVANTA_TEST_CHILD_MODE(settings_out_of_memory) {
    const char* which = std::getenv("SORVANTA_TEST_LIMIT");
    // Anything other than "data" selects RLIMIT_AS, so the parent's "address space" label picks
    // the address-space limit.
    const int resource = which != nullptr && std::string_view(which) == "data" ? RLIMIT_DATA : RLIMIT_AS;
    auto path = paths::settings_path();
    if (!path) return 2;
    // The path and expected message are built before the limit is set, so these allocations happen
    // outside it.
    const std::string error = "not enough memory to read " + path->string();
    // 256 << 20 is 268435456 bytes; the distinct exit codes 10, 11 and 12 show the parent which
    // step went wrong.
    if (!limit_memory_to(resource, std::uint64_t{256} << 20)) return 10;
    auto loaded = settings::load_settings_root();
    if (loaded || loaded.error().message != error) return 11;
    // The change must fail with the same read error, since the save reads the file before it
    // writes.
    auto changed = settings::save_settings_section("general", Json{{"language", "de"}});
    if (changed || changed.error().message != error) return 12;
    return 0;
}

TEST_F(StoreTest, ASettingsFileTooLargeForMemoryIsAReadFailureAndNeverWritten) {
    // The expected failure is the memory message, not the larger-than-16777216-bytes one, so this
    // text passes the size check and fails only while it is parsed under the 256 MiB limit.
    const std::string text = many_objects_json(R"({"x":[)", "]}", (std::size_t{16} << 20) - 1);
    write_settings(text);
    // Both limits are tried against the same file; after each child the text is unchanged and no
    // temporary copy remains.
    for (const char* limit : {"address space", "data"}) {
        SCOPED_TRACE(limit);
        RunOptions options;
        options.env.emplace("SORVANTA_TEST_LIMIT", limit);
        auto r = run_child_mode("settings_out_of_memory", options);
        EXPECT_EQ(r.signal, 0) << r;
        EXPECT_EQ(r.exit_code, 0) << r;
        EXPECT_TRUE(read_settings_text() == text);
        EXPECT_TRUE(temp_files(data_dir()).empty());
    }
}

TEST_F(StoreTest, ParallelWritersOfThisProgramAndAnOutsideWriterLoseNoKey) {
    write_settings(Json{{"general", {{"language", "de"}}}});
    // 40 child processes each add a section named cli0 to cli39 while this thread adds outside0 to
    // outside39 under the same lock file.
    constexpr int kWriters = 40;
    std::vector<std::future<RunResult>> writers;
    for (int i = 0; i < kWriters; ++i) {
        RunOptions options;
        options.env.emplace("SORVANTA_TEST_SETTINGS_KEY", "cli" + std::to_string(i));
        options.timeout = std::chrono::seconds(60);
        // options is captured by copy because the local is destroyed at the end of each iteration
        // while the child may still be starting.
        writers.push_back(std::async(std::launch::async, [options] { return run_child_mode("settings_writer", options); }));
    }
    // The desktop application takes the same lock file for its own writes.
    for (int i = 0; i < kWriters; ++i) {
        // Each iteration takes the lock, rereads, adds one key and replaces the file, then
        // releases the lock as lock leaves scope; a writer that saved from a stale copy would drop
        // keys.
        auto lock = platform::FileLock::acquire(data_dir() / "settings.json.lock", std::chrono::seconds(30));
        ASSERT_TRUE(lock) << lock.error();
        Json doc = read_settings();
        doc["outside" + std::to_string(i)] = i;
        ASSERT_TRUE(platform::write_file_atomic(settings_file(), doc.dump()));
        // The short pause gives the children a chance to take the lock between these writes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Every child must exit 0; a save that failed under contention returns 1.
    for (auto& writer : writers) {
        auto r = writer.get();
        EXPECT_EQ(r.exit_code, 0) << r;
    }
    Json after = read_settings();
    // All 80 added keys and the original general.language must survive.
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_TRUE(after.contains("cli" + std::to_string(i))) << i;
        EXPECT_TRUE(after.contains("outside" + std::to_string(i))) << i;
    }
    EXPECT_EQ(after["general"]["language"], "de");
}

TEST_F(StoreTest, FirstLoadWritesTheDefaultDocumentAndSecondLoadTouchesNothing) {
    // No file exists yet, so this first load builds and writes the default document.
    auto doc = settings::load_settings_root();
    ASSERT_TRUE(doc) << doc.error().message;

    auto lines = logs();
    std::vector<std::string> expected = {
        "INFO sorvanta::settings: Loading settings from: " + settings_file().string(),
        "INFO sorvanta::settings: Settings file does not exist, recovering with default settings: " +
            settings_file().string(),
        "INFO sorvanta::settings: Created data directory: " + data_dir().string(),
        "INFO sorvanta::settings: Saved settings to: " + settings_file().string(),
    };
    // The four lines must appear in this order and no others, which includes the data directory
    // being created only now.
    EXPECT_EQ(lines, expected);

    std::string text = read_settings_text();
    // Two-space indentation with audio as the first key, and no newline at the end of the file.
    EXPECT_TRUE(text.starts_with("{\n  \"audio\": {"));
    EXPECT_NE(text.back(), '\n');
    std::vector<std::string> keys;
    Json parsed = Json::parse(text);
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    // Top-level keys come back sorted, and the file holds exactly these eight sections.
    EXPECT_EQ(keys, (std::vector<std::string>{"audio", "file_transcription", "general", "llm", "migrations", "shortcuts",
                                              "transcription", "version"}));
    // Keys in the file stand in byte order at every level.
    EXPECT_LT(text.find("\"activeProvider\""), text.find("\"postTranscription\""));
    // The new file is private to its owner, and so is the directory the store created.
    EXPECT_EQ(mode_of(settings_file()), 0600u);
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_TRUE(platform::json::json_equal(*doc, Json::parse(text)));
    // The default document carries a freshly generated device id.
    EXPECT_TRUE(platform::is_uuid((*doc)["general"]["deviceId"].get<std::string>()));

    // The second load is served without logging or touching the file, so the stamp, inode and
    // mtime alike, is equal.
    auto before = stamp();
    auto again = settings::load_settings_root();
    ASSERT_TRUE(again);
    EXPECT_TRUE(platform::json::json_equal(*doc, *again));
    EXPECT_TRUE(logs().empty());
    EXPECT_EQ(stamp(), before);
}

TEST_F(StoreTest, LegacyRenamesApplyInMemoryOnly) {
    struct Case {
        const char* name;
        const char* stored;
        const char* loaded;
    };
    // Each case pairs the stored text with the document a load must return. For example, 2 minutes
    // become 120 seconds, and 90 minutes, which is 5400 seconds, are capped at 3600. Negative,
    // fractional, float-typed and text minutes are dropped with no seconds key, and an existing
    // seconds value wins over minutes. The theme value is matched case-sensitively and a number is
    // left alone. Inside deviceProfiles only object members are renamed, and sections that are not
    // objects pass through untouched.
    const Case cases[] = {
        {"meter indicator", R"({"general":{"showMeterIndicator":true}})", R"({"general":{"showRecordingPanel":true}})"},
        {"new key wins", R"({"general":{"showMeterIndicator":false,"showRecordingPanel":true}})",
         R"({"general":{"showRecordingPanel":true}})"},
        {"idle and picker", R"({"general":{"showMeterWhenIdle":false,"closePickerAfterRun":true}})",
         R"({"general":{"showRecordingPanelWhenIdle":false,"closeOverlayAfterRun":true}})"},
        {"minutes", R"({"meetings":{"calendar":{"promptTimingMinutes":2}}})",
         R"({"meetings":{"calendar":{"promptTimingSeconds":120}}})"},
        {"minutes capped", R"({"meetings":{"calendar":{"promptTimingMinutes":90}}})",
         R"({"meetings":{"calendar":{"promptTimingSeconds":3600}}})"},
        {"negative minutes", R"({"meetings":{"calendar":{"promptTimingMinutes":-1}}})", R"({"meetings":{"calendar":{}}})"},
        {"fraction minutes", R"({"meetings":{"calendar":{"promptTimingMinutes":2.5}}})", R"({"meetings":{"calendar":{}}})"},
        {"integral float minutes", R"({"meetings":{"calendar":{"promptTimingMinutes":2.0}}})",
         R"({"meetings":{"calendar":{}}})"},
        {"text minutes", R"({"meetings":{"calendar":{"promptTimingMinutes":"2"}}})", R"({"meetings":{"calendar":{}}})"},
        {"seconds kept", R"({"meetings":{"calendar":{"promptTimingMinutes":2,"promptTimingSeconds":30}}})",
         R"({"meetings":{"calendar":{"promptTimingSeconds":30}}})"},
        {"theme", R"({"theme":{"activeThemeId":"mercury"}})", R"({"theme":{"activeThemeId":"studio"}})"},
        {"theme case", R"({"theme":{"activeThemeId":"Mercury"}})", R"({"theme":{"activeThemeId":"Mercury"}})"},
        {"theme number", R"({"theme":{"activeThemeId":3}})", R"({"theme":{"activeThemeId":3}})"},
        {"no theme", R"({"version":1})", R"({"version":1})"},
        {"standby", R"({"audio":{"microphone_standby":true}})", R"({"audio":{"instantRecordingMode":true}})"},
        {"profiles", R"({"audio":{"deviceProfiles":{"a":{"microphone_standby":true},"b":5}}})",
         R"({"audio":{"deviceProfiles":{"a":{"instantRecordingMode":true},"b":5}}})"},
        {"post transcription",
         R"({"transcription":{"postTranscription":{"voiceFormattingCommandsEnabled":false,"voicePressEnterCommandEnabled":false,"voicePressEnterCommandPhrase":"go","aiEdit":{"a":1},"dictationAgent":{"b":2}}}})",
         R"({"transcription":{"postTranscription":{"voiceFormattingEnabled":false,"voicePressEnterEnabled":false,"voicePressEnterPhrase":"go","dictationAgent":{"b":2}}}})"},
        {"section not an object", R"({"general":[1],"meetings":{"calendar":5}})", R"({"general":[1],"meetings":{"calendar":5}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty cache; otherwise the load would return the previous
        // case's document.
        settings::reset_settings_cache_for_tests();
        write_settings(std::string(c.stored));
        auto doc = settings::load_settings_root();
        ASSERT_TRUE(doc) << doc.error().message;
        EXPECT_TRUE(platform::json::json_equal(*doc, Json::parse(c.loaded))) << doc->dump();
        EXPECT_EQ(read_settings_text(), c.stored);  // nothing written back
    }
}

TEST_F(StoreTest, SectionSaveKeepsUnknownMembersAndRewritesSorted) {
    // An unknown top-level section and an unknown member of the saved section must both survive
    // the save.
    write_settings(std::string(R"({"zzz":{"keep":[1,2.5,-3]},"general":{"language":"de","newerKey":true},"version":1})"));
    // The given members merge into the stored general section: language is replaced and newerKey
    // kept.
    ASSERT_TRUE(settings::save_settings_section("general", Json{{"language", "fr"}}));
    Json after = read_settings();
    EXPECT_TRUE(platform::json::json_equal(after["zzz"], Json::parse(R"({"keep":[1,2.5,-3]})")));
    EXPECT_EQ(after["general"], Json::parse(R"({"language":"fr","newerKey":true})"));
    // The file is rewritten in full as the two-space dump of the parsed result, the same form the
    // first-load test checks.
    EXPECT_EQ(read_settings_text(), after.dump(2));

    // Dropped keys are the caller's choice; a non-object value replaces the section.
    const std::string_view drop[] = {"newerKey"};
    // Members named in drop are removed, so only the new language is left.
    ASSERT_TRUE(settings::save_settings_section("general", Json{{"language", "it"}}, drop));
    EXPECT_EQ(read_settings()["general"], Json::parse(R"({"language":"it"})"));
    ASSERT_TRUE(settings::save_settings_section("general", Json::array()));
    EXPECT_EQ(read_settings()["general"], Json::array());
}

TEST_F(StoreTest, NonObjectRootLoadsButRefusesSectionSaves) {
    write_settings(std::string("[]"));
    // A syntactically valid root that is not an object still loads.
    auto doc = settings::load_settings_root();
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->is_array());
    // Loaders of single settings fall back to their default under the data directory instead of
    // failing.
    EXPECT_EQ(settings::meetings_storage_directory(), data_dir() / "notes");
    auto saved = settings::save_settings_section("general", Json::object());
    ASSERT_FALSE(saved);
    // The save is refused with this message, and the file keeps its two bytes.
    EXPECT_EQ(saved.error().message, "Settings root must be a JSON object");
    EXPECT_EQ(read_settings_text(), "[]");
    // This refusal logs no warning, unlike the damaged-file case below.
    EXPECT_EQ(count_containing(logs(), "WARN"), 0u);
}

TEST_F(StoreTest, DamagedFileIsNeverOverwritten) {
    // Empty text, a cut-off object, a trailing comma, a comment, two copies of the byte order mark
    // the next test shows is skipped once, and a string holding bytes the parser rejects: each
    // load fails.
    for (const char* text : {"", "{\"general\": {", "{\"a\": 1,}", "// c\n{}", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "{\"a\": \"\xC0\xAF\"}"}) {
        SCOPED_TRACE(text);
        // The cache is reset so every text is read from the file.
        settings::reset_settings_cache_for_tests();
        write_settings(std::string(text));
        EXPECT_FALSE(settings::load_settings_root());
        // A save must fail too, because it reads the file first, and the damaged text must stay
        // byte for byte.
        auto saved = settings::save_settings_section("general", Json::object());
        ASSERT_FALSE(saved);
        EXPECT_EQ(read_settings_text(), text);
        // Each loader call reports the failure and falls back to its defaults.
        logs();
        EXPECT_EQ(settings::meetings_storage_directory(), data_dir() / "notes");
        auto lines = logs();
        // One call to meetings_storage_directory gives one warning for the meetings loader and one
        // for notes.
        EXPECT_EQ(count_containing(lines, "WARN sorvanta::settings: Failed to load settings for 'meetings': "), 1u);
        EXPECT_EQ(count_containing(lines, "WARN sorvanta::settings: Failed to load settings for 'notes': "), 1u);
    }
}

TEST_F(StoreTest, AByteOrderMarkBeforeTheDocumentIsSkipped) {
    write_settings(std::string("\xEF\xBB\xBF{\"general\": {\"x\": 1}}"));
    auto doc = settings::load_settings_root();
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ((*doc)["general"]["x"], 1);
}

TEST_F(StoreTest, ASettingsFileThatIsNoFileOrTooLargeFailsAtOnce) {
    const auto path = data_dir() / "settings.json";
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path&);
        std::string error;
    };
    // Each case turns the settings path into something other than a readable file and gives the
    // exact error the load must report.
    const Case cases[] = {
        // A FIFO with no writer would block an ordinary open for ever.
        {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         path.string() + " is not a regular file"},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "Is a directory (os error 21)"},
        // Sparse: refused by its size before anything is read.
        {"huge", [](const std::filesystem::path& p) { std::filesystem::resize_file((std::ofstream(p), p), 17u << 20); },
         path.string() + " is larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings::reset_settings_cache_for_tests();
        std::filesystem::create_directories(data_dir());
        // Clears whatever the previous case left at the path, whether file, FIFO or folder.
        std::filesystem::remove_all(path);
        // For huge, the comma expression in its lambda creates an empty file through a temporary
        // ofstream, and resize_file then extends it to 17 << 20 = 17825792 bytes, above the
        // 16777216 limit.
        c.make(path);
        auto doc = settings::load_settings_root();
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().message, c.error);
        // Saving reads the file first and so fails the same way without replacing it.
        EXPECT_FALSE(settings::save_settings_section("general", Json::object()));
        logs();
        EXPECT_EQ(settings::meetings_storage_directory(), data_dir() / "notes");
        // The loader's warning carries the same message as the load error.
        EXPECT_EQ(count_containing(logs(), "WARN sorvanta::settings: Failed to load settings for 'meetings': " + c.error), 1u);
    }
    std::filesystem::remove_all(path);
}

TEST_F(StoreTest, ParseErrorsNeverQuoteTheFile) {
    // The document is cut off inside a string value that holds a token.
    write_settings(std::string(R"({"auth": {"sessionToken": "tok-SECRET-1)"));
    auto doc = settings::load_settings_root();
    ASSERT_FALSE(doc);
    // The error must not echo the file's text, yet must still give the position as a line number.
    EXPECT_EQ(doc.error().message.find("SECRET"), std::string::npos) << doc.error().message;
    EXPECT_NE(doc.error().message.find("line 1"), std::string::npos) << doc.error().message;
}

TEST_F(StoreTest, SavingAnUnchangedDocumentWritesNothingUntilTheFileIsGone) {
    write_settings(Json{{"general", {{"language", "de"}}}});
    auto doc = settings::load_settings_root();
    ASSERT_TRUE(doc);
    auto before = stamp();
    logs();
    // The document equals what the file holds, so the save writes and logs nothing and the stamp
    // is unchanged.
    ASSERT_TRUE(settings::save_settings_root(*doc));
    EXPECT_EQ(stamp(), before);
    EXPECT_TRUE(logs().empty());
    // With the file gone, the same save writes again: the unchanged check looks at the file, not
    // only at the cache.
    std::filesystem::remove(settings_file());
    ASSERT_TRUE(settings::save_settings_root(*doc));
    EXPECT_EQ(read_settings(), *doc);
}

TEST_F(StoreTest, ExistingFileModeIsKept) {
    write_settings(Json{{"version", 1}});
    // Mode 0640 differs from the 0600 a new file receives; the rewrite must keep it.
    std::filesystem::permissions(settings_file(), std::filesystem::perms(0640));
    ASSERT_TRUE(settings::save_settings_section("general", Json{{"language", "de"}}));
    EXPECT_EQ(mode_of(settings_file()), 0640u);
}

TEST_F(StoreTest, ConcurrentSectionSavesLoseNothing) {
    write_settings(Json{{"version", 1}});
    std::vector<std::thread> threads;
    // 8 threads each save 50 sections named k<t>_<i>, 400 in all; with the stored version key the
    // file must end with 401 members.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                auto key = "k" + std::to_string(t) + "_" + std::to_string(i);
                ASSERT_TRUE(settings::save_settings_section(key, Json(i)));
            }
        });
    }
    for (auto& th : threads) th.join();
    Json after = read_settings();
    EXPECT_EQ(after.size(), 401u);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 50; ++i) EXPECT_EQ(after["k" + std::to_string(t) + "_" + std::to_string(i)], i);
    // Concurrent saves must also leave no temporary copy behind.
    EXPECT_TRUE(temp_files(data_dir()).empty());
}

// A value from outside (a service's token) that would make the document
// larger than the reader takes is refused: the file the program could no
// longer read would stand for every setting.
TEST_F(StoreTest, ADocumentTooLargeToReadBackIsNeverWritten) {
    write_settings(std::string(R"({"auth":{"sessionToken":"S1"}})"));
    // This load fills the cache, so the final check shows the refused save left the cache
    // unchanged as well.
    ASSERT_TRUE(settings::load_settings_root());
    // The 17 << 20 = 17825792 characters of the token alone exceed the 16777216 bytes a read
    // accepts.
    auto saved = settings::save_settings_section("auth", Json{{"sessionToken", std::string(17u << 20, 'A')}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, (data_dir() / "settings.json").string() + " would be larger than 16777216 bytes");
    EXPECT_EQ(read_settings_text(), R"({"auth":{"sessionToken":"S1"}})");
    EXPECT_EQ((*settings::load_settings_root())["auth"]["sessionToken"], "S1");
}

TEST_F(StoreTest, FailedRenameLeavesTheOldFileAndNoTemporaryFile) {
    write_settings(std::string(R"({"general":{"language":"de"}})"));
    ASSERT_TRUE(settings::load_settings_root());
    // One rename onto settings.json is made to fail with EIO; injection stops right after the
    // save, before any assertion can return early.
    fail_renames(1, "settings.json", EIO);
    auto saved = settings::save_settings_section("general", Json{{"language", "fr"}});
    stop_failing_renames();
    ASSERT_FALSE(saved);
    EXPECT_EQ(failed_renames(), 1);
    EXPECT_FALSE(saved.error().message.empty());
    EXPECT_EQ(read_settings_text(), R"({"general":{"language":"de"}})");
    // No temporary copy is left after the failed rename.
    EXPECT_TRUE(temp_files(data_dir()).empty());
    // The cache still holds what the file holds.
    EXPECT_EQ((*settings::load_settings_root())["general"]["language"], "de");
    // No success line is logged for the failed save.
    EXPECT_EQ(count_containing(logs(), "Saved settings to"), 0u);
}

TEST_F(StoreTest, UpdatesReadTheFileAfreshSoOtherWritersAreNotOverwritten) {
    write_settings(Json{{"general", {{"language", "de"}}}});
    // This load caches the file before the other writer changes it.
    ASSERT_TRUE(settings::load_settings_root());
    // The desktop application changes the file while this process runs.
    write_settings(Json{{"general", {{"language", "de"}}}, {"theme", {{"activeThemeId", "mercury"}}}});
    EXPECT_FALSE(settings::load_settings_root()->contains("theme"));  // plain loads keep the cache
    // A section save rereads the file under the lock, so the theme written by the other writer
    // survives.
    ASSERT_TRUE(settings::save_settings_section("auth", Json{{"userId", "u"}}));
    Json after = read_settings();
    // The reread document passes through the legacy renames before it is written, so the stored
    // theme id comes back renamed, as in the theme case of LegacyRenamesApplyInMemoryOnly.
    EXPECT_EQ(after["theme"]["activeThemeId"], "studio");
    EXPECT_EQ(after["auth"]["userId"], "u");
    EXPECT_EQ(after["general"]["language"], "de");
    // The save also refreshes the cache with what it wrote.
    EXPECT_TRUE(settings::load_settings_root()->contains("theme"));
}

TEST_F(StoreTest, UnchangedUpdateAfterRenamesWritesNothing) {
    // The file holds a legacy key that loads rename.
    std::string stored = R"({"general":{"showMeterIndicator":true}})";
    write_settings(stored);
    auto before = stamp();
    {
        // The writer lock is held while the document is loaded for update and saved, and is
        // released at the closing brace, before the checks.
        auto lock = settings::lock_settings_writer();
        auto doc = settings::load_settings_root_for_update(lock);
        ASSERT_TRUE(doc);
        // The loaded document has showRecordingPanel in place of the stored key, yet saving it
        // writes nothing, so "unchanged" is judged on the renamed form of the file.
        ASSERT_TRUE(settings::save_settings_root(*doc));
    }
    EXPECT_EQ(read_settings_text(), stored);
    EXPECT_EQ(stamp(), before);
}

TEST_F(StoreTest, ApplyOneRenameEntryAtAPath) {
    Json doc = Json::parse(R"({"a":{"x":{"old":1},"y":{"old":2,"new":3},"z":4}})");
    // rename_key at a.*.old: the star stands for every member of a.
    settings::LegacySettingRename entry{settings::LegacySettingAction::rename_key, "a.*.old", "new", ""};
    std::vector<std::string> segments{"a", "*"};
    // segments is the parent path and old the leaf key. x moves 1 to new; y already has new, so
    // its 3 stays and old is dropped; z holds 4, not an object, and is left alone.
    settings::apply_legacy_setting_rename(doc, segments, entry, "old");
    EXPECT_EQ(doc, Json::parse(R"({"a":{"x":{"new":1},"y":{"new":3},"z":4}})"));
    settings::LegacySettingRename del{settings::LegacySettingAction::delete_key, "a.z", "", ""};
    std::vector<std::string> a{"a"};
    // delete_key removes the leaf z under a.
    settings::apply_legacy_setting_rename(doc, a, del, "z");
    EXPECT_FALSE(doc["a"].contains("z"));
}

}  // namespace
}  // namespace sorvanta::test
