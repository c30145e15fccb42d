// Benchmark of the meetings search road on a large storage folder, to be
// compared with sqlite3 and grep doing the same reading (bench/meetings.sh).
//
//   bench_meetings populate DIR N     N meetings (notes, segments, summaries) in DIR, then one cold search
//   bench_meetings phases DIR WORD    a warm search phase by phase, with the commits counted
//   bench_meetings sql DIR WORD       write count.sql, page.sql and list.sql (values inlined) into DIR
//   bench_meetings move DIR K         move K meeting folders into another folder
#include "features/meetings/content_index.h"
#include "features/meetings/file_manager.h"
#include "features/meetings/queries.h"
#include "features/meetings/reconcile.h"
#include "features/meetings/search.h"
#include "features/meetings/tags.h"
#include "features/persistence/database.h"

#include "vocabulary.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace sorvanta;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Converts the steady-clock time since `start` to milliseconds as a double, so sub-millisecond
// phases still show. For example, 1,500 µs gives 1.5.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Stops the whole benchmark on the first failed step, so no timing is ever printed for a partial
// run. It prints the error's `detail` member when the error type has one, or else the error
// itself, then exits with status 1.
template <typename R>
void check(const R& result) {
    if (!result) {
        if constexpr (requires { result.error().detail; }) fmt::print(stderr, "{}\n", result.error().detail);
        else fmt::print(stderr, "{}\n", result.error());
        std::exit(1);
    }
}


// Sets SORVANTA_DATA_DIR to `dir`, overwriting any earlier value, before opening the database
// there. Code that runs later in this process and reads that variable therefore sees the benchmark
// folder.
persistence::Database open(const fs::path& dir) {
    ::setenv("SORVANTA_DATA_DIR", dir.c_str(), 1);
    auto database = persistence::Database::open(dir);
    check(database);
    return std::move(*database);
}

// Shared by `count_commit` and the `timed` helper in `phases`, which resets it to zero before each
// phase.
int commits = 0;
// SQLite commit hook. Returning 0 lets each commit go through; a nonzero value would turn it into
// a rollback.
int count_commit(void*) {
    ++commits;
    return 0;
}

// Runs the whole search road in one timing. It reconciles the files, rebuilds the tags, queues
// every meeting as dirty, then searches, which refreshes the content index first.
double cold_search(const persistence::Database& db, const std::string& word) {
    const auto start = Clock::now();
    check(meetings::reconcile_meeting_files(db));
    check(meetings::rebuild_meeting_tags(db));
    {
        auto c = db.acquire();
        check(c);
        // INSERT OR IGNORE keeps ids that are already queued from failing the statement as
        // duplicates. The enclosing block ends the connection's scope before the search acquires
        // its own.
        check((*c)->execute("INSERT OR IGNORE INTO meeting_content_dirty SELECT id FROM meetings"));
    }
    meetings::MeetingSearchQuery q;
    q.query = word;
    check(meetings::refresh_content_index_and_search(db, q));
    return ms_since(start);
}

// The fixed seed 42 makes every populate run with the same N write the same words, names and tags.
int populate(const fs::path& dir, long n) {
    fs::create_directories(dir);
    auto db = open(dir);
    auto words = sorvanta::bench::vocabulary();
    std::mt19937_64 rng(42);
    // Picks a uniform index from 0 to size-1, so the vocabulary must not be empty.
    auto pick = [&] { return words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)]; };
    auto sentence = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += (i ? " " : "") + pick();
        return s;
    };
    // Meetings cycle through these chains by i % 3: i=0 goes to Work, i=1 to Work/Team, i=2 to
    // Clients/Acme/Calls, and i=3 back to Work.
    const std::vector<std::vector<std::string>> chains = {{"Work"}, {"Work", "Team"}, {"Clients", "Acme", "Calls"}};
    auto conn = db.acquire();
    check(conn);
    auto& c = **conn;
    // One transaction around all rows, so N meetings cost one commit instead of one per insert.
    check(c.execute("BEGIN"));
    for (long i = 0; i < n; ++i) {
        // A six-digit zero-padded id, so i=42 gives bench-000042.
        const std::string id = fmt::format("bench-{:06}", i);
        const std::string name = i % 10 == 0 ? fmt::format("Standup {}", i) : fmt::format("Meeting {}", i);
        const auto& chain = chains[static_cast<std::size_t>(i) % chains.size()];
        auto notes_file = meetings::create_meeting_files(id, name, chain);
        check(notes_file);
        std::string body;
        while (body.size() < 2000) body += sentence(12) + "\n";
        body += fmt::format("#{} #topic-{}\n", pick(), i % 7);
        // Opened in append mode, so whatever `create_meeting_files` already wrote to the notes
        // file stays in front of the body.
        std::ofstream(meetings::storage_dir() / *notes_file, std::ios::app) << body;
        check(c.execute("INSERT INTO meetings (id, name, folder_path, notes_file, status, sort_order) VALUES (?, ?, ?, ?, "
                        "'complete', ?)",
                        {std::string_view(id), std::string_view(name),
                         std::string_view(meetings::folder_path_of(*notes_file)), std::string_view(*notes_file),
                         std::int64_t{i}}));
        // Twenty segments per meeting, each in its own 10-second slot: s=3 spans 30 to 39 s.
        for (int s = 0; s < 20; ++s) {
            const std::string sid = fmt::format("{}-s{}", id, s);
            const std::string text = sentence(15);
            check(c.execute("INSERT INTO meeting_transcript_segments (id, meeting_id, text, start_s, end_s, sort_order) "
                            "VALUES (?, ?, ?, ?, ?, ?)",
                            {std::string_view(sid), std::string_view(id), std::string_view(text), double(s * 10),
                             double(s * 10 + 9), std::int64_t{s}}));
        }
        // Only every tenth meeting, the same ones named Standup, gets a summary file and row. For
        // N=100 that is 10 summaries.
        if (i % 10 == 0) {
            const std::string summary_path = meetings::meeting_dir_of(*notes_file) + "/Summary.md";
            std::ofstream(meetings::storage_dir() / summary_path) << "# Summary\n" << sentence(60) << "\n";
            const std::string sid = id + "-summary";
            check(c.execute("INSERT INTO meeting_summaries (id, meeting_id, name, file_path, status, content_hash) "
                            "VALUES (?, ?, 'Summary', ?, 'complete', 'generated')",
                            {std::string_view(sid), std::string_view(id), std::string_view(summary_path)}));
        }
    }
    check(c.execute("COMMIT"));
    // Searches for `words[17]`, so the vocabulary needs at least 18 words.
    fmt::print("populated {} meetings; cold search {:.0f} ms\n", n, cold_search(db, words[17]));
    return 0;
}

int phases(const fs::path& dir, const std::string& word) {
    auto db = open(dir);
    {
        // The pool hands the same idle connection out again: count its commits.
        auto c = db.acquire();
        check(c);
        // Installs the hook on the connection just acquired; the counts are correct only while the
        // pool keeps handing out this same connection.
        sqlite3_commit_hook((*c)->handle(), count_commit, nullptr);
    }
    // Resets the commit counter, times one step, and prints its milliseconds next to the commits
    // it made.
    auto timed = [&](const char* name, auto&& step) {
        commits = 0;
        const auto start = Clock::now();
        step();
        fmt::print("{:<16} {:>9.1f} ms  {:>6} commits\n", name, ms_since(start), commits);
    };
    // The command's own road: the refresh takes what the tag rebuild read.
    meetings::NotesReads reads;
    timed("reconcile", [&] { check(meetings::reconcile_meeting_files(db)); });
    timed("tag rebuild", [&] { check(meetings::rebuild_meeting_tags(db, &reads)); });
    timed("queue", [&] {
        auto c = db.acquire();
        check(c);
        // Requeues every meeting so that the refresh phase has work even on an index that is
        // already up to date.
        check((*c)->execute("INSERT OR IGNORE INTO meeting_content_dirty SELECT id FROM meetings"));
    });
    timed("refresh", [&] { check(meetings::refresh_dirty_meetings(db, &reads)); });
    timed("query", [&] {
        meetings::MeetingSearchQuery q;
        q.query = word;
        check(meetings::refresh_content_index_and_search(db, q));
    });
    return 0;
}

// Wraps the text in single quotes and doubles any quote inside it: O'Brien becomes 'O''Brien'.
std::string sql_quoted(std::string_view text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
}

int write_sql(const fs::path& dir, const std::string& word) {
    auto terms = meetings::search_terms(word);
    check(terms);
    // Replaces the numbered placeholders with literal values, so the files run unchanged in the
    // sqlite3 shell.
    auto inline_values = [&](std::string sql, bool page) {
        auto replace = [&](const std::string& from, const std::string& to) {
            // Each search resumes after the text just inserted, so a replacement that contains
            // `from` is not replaced again.
            for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
                sql.replace(at, from.size(), to);
        };
        replace("?1", sql_quoted(meetings::terms_json(*terms)));
        for (const char* p : {"?2", "?3", "?4", "?5"}) replace(p, "NULL");
        // Only the page statement gets values for ?6 and ?7, namely 20 and 0.
        if (page) {
            replace("?6", "20");
            replace("?7", "0");
        }
        return sql + ";\n";
    };
    std::ofstream(dir / "count.sql")
        << inline_values(std::string(meetings::search_statement()) + std::string(meetings::count_clause()), false);
    std::ofstream(dir / "page.sql")
        << inline_values(std::string(meetings::search_statement()) + std::string(meetings::page_clause()), true);
    std::ofstream(dir / "list.sql") << meetings::kMeetingSelect << " ORDER BY sort_order ASC, created_at DESC;\n";
    return 0;
}

// The returned database is dropped at once; the call is made for its setenv and opening before
// `storage_dir` is read.
int move(const fs::path& dir, long k) {
    open(dir);
    const fs::path root = meetings::storage_dir();
    const fs::path from = root / "Work" / "Team", to = root / "Moved";
    fs::create_directories(to);
    long moved = 0;
    for (const auto& entry : fs::directory_iterator(from)) {
        // Stops after K folders, or earlier when Work/Team holds fewer. With K=0 nothing moves.
        if (moved == k) break;
        fs::rename(entry.path(), to / entry.path().filename());
        ++moved;
    }
    fmt::print("moved {} meeting folders\n", moved);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Every mode takes exactly three arguments. `std::stol` throws on a count that is not a
    // number, and anything unrecognised prints the usage and returns 2.
    if (args.size() == 3 && args[0] == "populate") return populate(args[1], std::stol(args[2]));
    if (args.size() == 3 && args[0] == "phases") return phases(args[1], args[2]);
    if (args.size() == 3 && args[0] == "sql") return write_sql(args[1], args[2]);
    if (args.size() == 3 && args[0] == "move") return move(args[1], std::stol(args[2]));
    fmt::print(stderr, "usage: bench_meetings populate DIR N | phases DIR WORD | sql DIR WORD | move DIR K\n");
    return 2;
}
