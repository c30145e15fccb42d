// Benchmark of the transcription queries on a large database, to be compared
// with the sqlite3 command line running the same statements (bench/database.sh).
//
//   bench_database populate DIR [COUNT]   fill DIR/sorvanta.sqlite with COUNT transcriptions (default 100000)
//   bench_database list DIR [LIMIT]       open DIR as the program does and list, printing JSON records
//   bench_database search DIR TEXT [LIMIT]
//   bench_database sql list [LIMIT]       print the list statement with its values inlined
//   bench_database sql search TEXT [LIMIT]
//   bench_database inproc DIR TEXT [RUNS]  per-query times inside one process: the repository
//                                         against the bare statement stepped through the C API
#include "features/persistence/database.h"
#include "features/persistence/record_json.h"
#include "features/persistence/repository.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace sorvanta::persistence;

namespace {

// Distinct four-letter words, none a prefix of another.
std::vector<std::string> vocabulary() {
    // 17 consonants × 5 vowels give 85 syllables, and 85 × 85 pairs give 7225 words.
    const std::string consonants = "bcdfghjklmnprstvz", vowels = "aeiou";
    std::vector<std::string> syllables, words;
    for (char c : consonants)
        for (char v : vowels) syllables.push_back({c, v});
    for (const auto& a : syllables)
        for (const auto& b : syllables) words.push_back(a + b);
    // Keeps the first 5000 words in generation order.
    words.resize(5000);
    return words;
}

// All the inserts run in one transaction, so the rows are not committed one by one. ANALYZE
// afterwards gives the query planner statistics for the filled tables.
int populate(const std::filesystem::path& dir, long count) {
    auto db = Database::open(dir);
    if (!db) return fmt::print(stderr, "{}\n", db.error().message()), 1;
    auto conn = db->acquire();
    if (!conn) return fmt::print(stderr, "{}\n", conn.error().message()), 1;
    auto& c = **conn;
    auto words = vocabulary();
    // Fixed seed 42. The database comes out the same only while the sequence of pick calls below
    // stays unchanged.
    std::mt19937_64 rng(42);
    // A uniform index in 0..n-1; n must be at least 1.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    auto sentence = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + words[pick(words.size())];
        return s;
    };
    // Any failure prints the error and exits with status 1 before COMMIT, so the transaction is
    // never committed.
    auto check = [](const auto& r) {
        if (!r) {
            fmt::print(stderr, "{}\n", r.error().message());
            std::exit(1);
        }
    };
    check(c.execute("BEGIN"));
    check(c.execute("INSERT INTO dictation_groups (id, name) VALUES ('g1', 'Work'), ('g2', 'Home')"));
    check(c.execute("INSERT INTO dictation_lists (id, name) VALUES ('l1', 'Ideas')"));
    for (long i = 0; i < count; ++i) {
        // The row number in hex fills the first and last groups: i = 255 gives
        // "000000ff-0000-4000-8000-0000000000ff".
        auto id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i);
        auto minute = count - i;  // newer rows later
        // Minute 100000 gives month 1+2%12 = 3, day 1+69%28 = 14, hour 1666%24 = 10, minute 40, so
        // "2026-03-14T10:40:00+00:00". Months stay within 1–12 and days within 1–28, so every date
        // exists.
        auto created = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00+00:00", 1 + (minute / 40000) % 12,
                                   1 + (minute / 1440) % 28, (minute / 60) % 24, minute % 60);
        // Each transcript has 20 to 119 words.
        auto text = sentence(20 + pick(100));
        auto roll = pick(100);
        // Of each hundred rows, about 2 fail, 1 is cancelled and 97 are complete.
        const char* status = roll < 2 ? "failed" : roll < 3 ? "cancelled" : "complete";
        auto src = pick(100);
        // The sources are split about 90/5/3/2 percent.
        const char* source = src < 90 ? "Dictation" : src < 95 ? "File" : src < 98 ? "Meeting" : "conversation";
        // The parameters follow the placeholders in order. Tags, provider, model, language,
        // shortcuts and fallback are literals, and the duration is the text length divided by 15.
        // About 1 row in 4 gets a title, 1 in 10 a group and 1 in 20 a list.
        check(c.execute(
            "INSERT INTO transcription_index (id, created_at, updated_at, status, duration_s, title, text_preview, full_text, "
            "raw_text, tags, provider, model, language, source, group_id, list_id, applied_shortcuts, is_fallback) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '[\"work\"]', 'openai', 'whisper-1', 'en', ?, ?, ?, '[]', 0)",
            {SqlParam{std::string_view(id)}, SqlParam{std::string_view(created)}, SqlParam{std::string_view(created)},
             SqlParam{std::string_view(status)}, SqlParam{double(text.size()) / 15.0},
             pick(4) == 0 ? SqlParam{std::string_view("Meeting notes")} : SqlParam{nullptr},
             SqlParam{std::string_view(text_preview(text))}, SqlParam{std::string_view(text)},
             SqlParam{std::string_view(text)}, SqlParam{std::string_view(source)},
             pick(10) == 0 ? SqlParam{std::string_view("g1")} : SqlParam{nullptr},
             pick(20) == 0 ? SqlParam{std::string_view("l1")} : SqlParam{nullptr}}));
        // About 1 row in 10 gets a skill result, whose id is the transcription id prefixed with
        // "s".
        if (pick(10) == 0)
            check(c.execute("INSERT INTO skill_results (id, transcription_id, skill_id, skill_name, output, model_used, created_at) "
                            "VALUES (?, ?, 'summary', 'Summary', 'out', 'm', ?)",
                            {SqlParam{std::string_view("s" + id)}, SqlParam{std::string_view(id)}, SqlParam{std::string_view(created)}}));
        // About 4 rows in 5 get a latency metric.
        if (pick(5) != 0)
            check(c.execute("INSERT INTO pipeline_latency_metrics (created_at, transcription_id, latency_ms, style_latency_ms) "
                            "VALUES (?, ?, ?, ?)",
                            {SqlParam{std::string_view(created)}, SqlParam{std::string_view(id)},
                             SqlParam{std::int64_t(pick(3000))}, SqlParam{std::int64_t(pick(500))}}));
        // About 4 rows in 5 get two provider metrics: a transcription one and an LLM
        // post-processing one.
        if (pick(5) != 0) {
            check(c.execute("INSERT INTO provider_metrics (created_at, operation_type, transcription_id, provider, model, latency_ms, success) "
                            "VALUES (?, 'transcription', ?, 'openai', 'whisper-1', ?, 1)",
                            {SqlParam{std::string_view(created)}, SqlParam{std::string_view(id)}, SqlParam{std::int64_t(pick(2000))}}));
            check(c.execute("INSERT INTO provider_metrics (created_at, operation_type, transcription_id, provider, model, latency_ms, success) "
                            "VALUES (?, 'llm_postprocessing', ?, 'openai', 'gpt', ?, 1)",
                            {SqlParam{std::string_view(created)}, SqlParam{std::string_view(id)}, SqlParam{std::int64_t(pick(2000))}}));
        }
        // About half the rows get a first version holding the same text.
        if (pick(2) == 0)
            check(c.execute("INSERT INTO transcription_versions (transcription_id, version_number, created_at, full_text) VALUES (?, 1, ?, ?)",
                            {SqlParam{std::string_view(id)}, SqlParam{std::string_view(created)}, SqlParam{std::string_view(text)}}));
    }
    check(c.execute("COMMIT"));
    check(c.execute("ANALYZE"));
    fmt::print("{} transcriptions in {}\n", count, (dir / kDatabaseFileName).string());
    return 0;
}

// Replaces each '?' in turn with the next parameter. Integers are written bare; strings are
// single-quoted with inner quotes doubled, so O'Brien becomes 'O''Brien'. `at` throws if there are
// more placeholders than parameters.
std::string inline_values(const BuiltQuery& q) {
    std::string out;
    std::size_t next = 0;
    for (char ch : q.sql) {
        if (ch != '?') {
            out += ch;
            continue;
        }
        const auto& p = q.params.at(next++);
        if (const auto* n = std::get_if<std::int64_t>(&p)) {
            out += std::to_string(*n);
        } else {
            out += '\'';
            for (char c : std::get<std::string>(p)) out += c == '\'' ? std::string("''") : std::string(1, c);
            out += '\'';
        }
    }
    return out;
}

// Prints the records as a JSON array indented by 2, or the error on stderr with status 1.
int print(const std::expected<std::vector<TranscriptionRecord>, DatabaseError>& records) {
    if (!records) return fmt::print(stderr, "Error: {}\n", records.error().message()), 1;
    auto array = nlohmann::ordered_json::array();
    for (const auto& r : *records) array.push_back(to_json(r));
    fmt::print("{}\n", array.dump(2));
    return 0;
}

// Milliseconds per call of `job`, best of three rounds of `runs` calls.
template <typename F>
double per_call_ms(int runs, F&& job) {
    // Each round's total time is divided by `runs`, and the smallest of the three results is kept;
    // `runs` must be positive.
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) job();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs);
    }
    return best;
}

int in_process(const std::filesystem::path& dir, const std::string& text, int runs) {
    auto db = Database::open(dir);
    if (!db) return fmt::print(stderr, "Error: {}\n", db.error().message()), 1;
    auto repo = std::make_optional<TranscriptionRepository>(*db);
    // A second connection opened straight on the database file, used by the bare statement.
    auto conn = Connection::open(dir / kDatabaseFileName);
    if (!conn) return fmt::print(stderr, "Error: {}\n", conn.error().message()), 1;
    // The parameters are string views into `q`, so `q` must outlive the call. Summing the text
    // size of every column makes each value actually be read.
    auto bare = [&](const BuiltQuery& q) {
        std::vector<SqlParam> params;
        for (const auto& p : q.params) {
            if (const auto* n = std::get_if<std::int64_t>(&p)) params.emplace_back(*n);
            else params.emplace_back(std::string_view(std::get<std::string>(p)));
        }
        std::size_t bytes = 0;
        (void)(*conn)->query(q.sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
            for (int i = 0; i < row.column_count(); ++i) bytes += row.text(i).size();
            return {};
        });
        return bytes;
    };
    // The statements are built once, outside the timing, so the bare timings cover only stepping.
    // The repository calls do all their own work on every call.
    auto list_query = build_list_query({.limit = 50});
    auto search_query = build_search_query({.text = text, .limit = 50});
    double ours_list = per_call_ms(runs, [&] { (void)repo->list_transcriptions({.limit = 50}); });
    double bare_list = per_call_ms(runs, [&] { bare(list_query); });
    double ours_search = per_call_ms(runs, [&] { (void)repo->search_transcriptions({.text = text, .limit = 50}); });
    double bare_search = per_call_ms(runs, [&] { bare(search_query); });
    // Times Database::open of the database populated earlier.
    double open = per_call_ms(runs, [&] { (void)Database::open(dir); });
    fmt::print("list:   repository {:.2f} ms, bare statement {:.2f} ms ({:.2f}x)\n", ours_list, bare_list, ours_list / bare_list);
    fmt::print("search: repository {:.2f} ms, bare statement {:.2f} ms ({:.2f}x)\n", ours_search, bare_search,
               ours_search / bare_search);
    fmt::print("open of the up-to-date database: {:.2f} ms\n", open);
    return 0;
}

// Defaults to 50. A non-numeric argument makes stoul throw.
std::uint32_t limit_arg(int argc, char** argv, int index) {
    return argc > index ? static_cast<std::uint32_t>(std::stoul(argv[index])) : 50;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // The default count is 100000 transcriptions.
    if (mode == "populate" && argc > 2) return populate(argv[2], argc > 3 ? std::stol(argv[3]) : 100000);
    if (mode == "sql" && argc > 2 && std::string(argv[2]) == "list") {
        fmt::print("{};\n", inline_values(build_list_query({.limit = limit_arg(argc, argv, 3)})));
        return 0;
    }
    if (mode == "sql" && argc > 3 && std::string(argv[2]) == "search") {
        fmt::print("{};\n", inline_values(build_search_query({.text = argv[3], .limit = limit_arg(argc, argv, 4)})));
        return 0;
    }
    // The default is 20 runs per round.
    if (mode == "inproc" && argc > 3) return in_process(argv[2], argv[3], argc > 4 ? std::stoi(argv[4]) : 20);
    if ((mode == "list" && argc > 2) || (mode == "search" && argc > 3)) {
        auto db = Database::open(argv[2]);
        if (!db) return fmt::print(stderr, "Error: {}\n", db.error().message()), 1;
        auto repo = std::make_optional<TranscriptionRepository>(*db);
        if (mode == "list") return print(repo->list_transcriptions({.limit = limit_arg(argc, argv, 3)}));
        return print(repo->search_transcriptions({.text = argv[3], .limit = limit_arg(argc, argv, 4)}));
    }
    fmt::print(stderr, "usage: bench_database populate DIR [COUNT] | list DIR [LIMIT] | search DIR TEXT [LIMIT] | "
                       "sql list [LIMIT] | sql search TEXT [LIMIT]\n");
    return 2;
}
