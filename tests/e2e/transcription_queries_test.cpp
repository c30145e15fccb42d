// list and search through the built program with long transcripts: they read
// only what they print, one record at a time, and print the very bytes the
// whole records give.
#include "cli/output.h"
#include "features/persistence/database.h"
#include "features/persistence/repository.h"
#include "support/cli_checks.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

using persistence::TranscriptionRecord;
using persistence::TranscriptionStatus;

TranscriptionRecord record(std::string text, std::string updated_at) {
    auto r = TranscriptionRecord::new_record();
    r.text = std::move(text);
    r.updated_at = std::move(updated_at);
    r.status = TranscriptionStatus::Complete;
    return r;
}

TEST(TranscriptionQueries, LongTranscriptsPrintAsTheirWholeRecords) {
    test::ScopedDataDir env;
    ASSERT_EQ(test::run_cli({"list"}).exit_code, 0);
    std::vector<TranscriptionRecord> records;
    // A long transcript whose preview ends inside a character (é at bytes
    // 80 and 81), with line breaks and a tab before it and a long raw text.
    std::string long_text = "alpha\tone\r\ntwo " + std::string(64, 'a') + "\xC3\xA9";
    while (long_text.size() < 600 * 1024) long_text += " alpha beta \xE2\x82\xAC";
    records.push_back(record(long_text + "\n", "2026-01-03T00:00:00+00:00"));
    records.back().raw_text = std::string(200 * 1024, 'r') + "\"\\\x01";
    records.back().tags = {"t1", "t2"};
    records.back().title = "Long";
    records.push_back(record("alpha", "2026-01-02T00:00:00+00:00"));
    records.push_back(record(std::string(90, 'x') + " alpha", "2026-01-01T00:00:00+00:00"));
    records.back().status = TranscriptionStatus::Failed;
    records.push_back(record("no match here", "2026-01-04T00:00:00+00:00"));

    auto database = persistence::Database::open(env.data_dir());
    ASSERT_TRUE(database.has_value()) << database.error().message();
    const persistence::TranscriptionRepository repository(std::move(*database));
    for (const auto& r : records) ASSERT_TRUE(repository.save_transcription(r).has_value());

    // Each command's output against the whole records of its query.
    struct Case {
        std::vector<std::string> args;
        std::function<std::expected<std::vector<TranscriptionRecord>, persistence::DatabaseError>()> query;
    };
    auto searched = [&](std::string text, std::uint32_t limit) {
        return [&repository, text, limit] { return repository.search_transcriptions({.text = text, .limit = limit}); };
    };
    auto listed = [&](std::uint32_t limit) {
        return [&repository, limit] { return repository.list_transcriptions({.limit = limit}); };
    };
    const Case cases[] = {
        {{"search", "alpha"}, searched("alpha", 20)},
        {{"search", "alph", "--limit", "2"}, searched("alph", 2)},
        {{"search", "beta"}, searched("beta", 20)},
        {{"search", "zzz"}, searched("zzz", 20)},
        {{"list"}, listed(20)},
        {{"list", "--limit", "1"}, listed(1)},
    };
    for (const auto& c : cases) {
        auto whole = c.query();
        ASSERT_TRUE(whole.has_value()) << whole.error().message();
        for (auto format : {cli::OutputFormat::text, cli::OutputFormat::json}) {
            auto args = c.args;
            if (format == cli::OutputFormat::json) args.insert(args.begin(), {"--format", "json"});
            const auto printed = test::run_ok(args);
            EXPECT_EQ(printed.out, cli::format_transcriptions(*whole, format) + "\n") << ::testing::PrintToString(args);
        }
    }
    // The long row is there, cut to its preview.
    const auto rows = test::run_ok({"search", "beta"}).out;
    EXPECT_EQ(rows, records[0].id + "\t" + records[0].created_at.substr(0, 19) + "\tcomplete\talpha one two " +
                        std::string(64, 'a') + "...\n");
}

}  // namespace
}  // namespace sorvanta
