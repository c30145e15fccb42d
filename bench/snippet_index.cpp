// Benchmark of the snippet index build: `enabled_snippet_entries` plus
// `build_snippet_index` over the lists of a fresh start-up (A) and over A
// with a generated user list of 10,000 snippets (B), side by side with the
// same algorithm in Python (bench/snippet_index_reference.py), whose four
// sizes must be equal to ours.
//
//   bench_snippet_index [RUNS]
#include "features/dictionary/manager.h"
#include "features/dictionary/snippet_index.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace sorvanta::dictionary;
namespace fs = std::filesystem;

namespace {

// A user list of `count` snippets: triggers of 2 to 7 words with capitals,
// digits and apostrophes, one alias each.
ReplacementList generated_list(std::size_t count) {
    // Mixed case, digits and apostrophes, so the generated triggers exercise word splitting.
    const std::vector<std::string> vocabulary = {
        "meeting", "Notes", "project", "iPhone", "McDonald's", "rock", "n'", "roll", "3D", "printer", "weekly", "Sync",
        "client", "O'Brien", "budget", "Q4", "review", "draft", "email", "signature", "address", "home", "office",
        "phone", "number", "don't", "forget", "the", "agenda", "link", "zoom", "call", "URL", "API", "key", "v2",
        "release", "plan", "sprint", "retro", "standup", "follow", "up", "thanks", "regards", "best", "wishes"};
    // The fixed seed 7 makes the generated list, and so the Python reference's input, the same on
    // every run.
    std::mt19937_64 rng(7);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    auto phrase = [&] {
        // `pick(6)` is 0 to 5, so each phrase has 2 to 7 words.
        const std::size_t words = 2 + pick(6);
        std::string text;
        for (std::size_t i = 0; i < words; ++i) text += (i ? " " : "") + vocabulary[pick(vocabulary.size())];
        return text;
    };
    ReplacementList list;
    list.id = "11111111-2222-4333-8444-555555555555";
    list.name = "Generated";
    for (std::size_t i = 0; i < count; ++i) {
        // The appended index keeps every trigger unique, for example "weekly Sync 42". Each entry
        // gets one alias phrase.
        ReplacementEntry entry{phrase() + " " + std::to_string(i), fmt::format("replacement {}", i), {phrase()}, true};
        list.entries.push_back(std::move(entry));
    }
    return list;
}

struct Timing {
    double median_ms, best_ms;
};

// Each timed run covers both `enabled_snippet_entries` and `build_snippet_index`. The move into
// `last` happens after the clock stops, and `last` keeps the final build so its sizes can be
// printed.
Timing time_build(const std::vector<ReplacementList>& lists, int runs, SnippetIndex& last) {
    std::vector<double> times;
    last = build_snippet_index(enabled_snippet_entries(lists));  // warm-up
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        SnippetIndex built = build_snippet_index(enabled_snippet_entries(lists));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        last = std::move(built);
    }
    std::sort(times.begin(), times.end());
    // The median is the upper middle value for an even count: with 20 runs it is `times[10]`. Best
    // is the smallest value.
    return {times[times.size() / 2], times.front()};
}

// Writes the enabled entries as JSON and runs the Python reference on them, returning its standard
// output. If popen fails, the empty result later fails the size check.
std::string reference_output(const std::vector<ReplacementList>& lists, const fs::path& folder, int runs) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : enabled_snippet_entries(lists))
        entries.push_back({{"trigger", entry.trigger}, {"replacement", entry.replacement}, {"aliases", entry.aliases}});
    const fs::path input = folder / "entries.json";
    std::ofstream(input) << entries.dump();
    const std::string command = fmt::format("/usr/bin/python3 {}/snippet_index_reference.py '{}' {}",
                                            std::string(SORVANTA_BENCH_DIR), input.string(), runs);
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

// Times only `phrase_words` over every trigger and alias; `main` calls this just when BENCH_PARTS
// is set.
void time_parts(const std::vector<ReplacementList>& lists) {
    const auto entries = enabled_snippet_entries(lists);
    auto start = std::chrono::steady_clock::now();
    std::size_t words = 0;
    for (const auto& e : entries) {
        words += phrase_words(e.trigger).size();
        for (const auto& a : e.aliases) words += phrase_words(a).size();
    }
    fmt::print("  phrase_words alone: {:.2f} ms ({} words)\n",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), words);
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    // The process id keeps concurrent runs from sharing a folder.
    const fs::path folder = fs::temp_directory_path() / fmt::format("bench-snippet-index-{}", ::getpid());
    fs::create_directories(folder);
    // The whole start-up once on a fresh folder and once more on the same folder.
    for (const char* run : {"fresh", "second"}) {
        const auto start = std::chrono::steady_clock::now();
        DictionaryManager once(folder / "data");
        auto started = once.initialize();
        fmt::print("start-up ({}): {:.2f} ms{}\n", run,
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                   started ? "" : " (failed)");
    }
    // A third manager, on the folder already started twice, supplies the lists that are measured.
    DictionaryManager manager(folder / "data");
    if (auto started = manager.initialize(); !started) {
        fmt::print(stderr, "start-up failed: {}\n", started.error());
        return 1;
    }
    std::vector<ReplacementList> a = manager.snippet_lists();
    std::vector<ReplacementList> b = a;
    b.push_back(generated_list(10000));
    int status = 0;
    for (const auto& [name, lists] : {std::pair{"A (fresh start-up)", &a}, std::pair{"B (A + 10,000 user snippets)", &b}}) {
        SnippetIndex index;
        const auto timing = time_build(*lists, runs, index);
        if (std::getenv("BENCH_PARTS")) time_parts(*lists);
        const std::string ours = fmt::format("snippets {} phrases {} word_map {} max_words {}", index.snippets.size(),
                                             index.phrases.size(), index.word_map.size(), index.max_words);
        fmt::print("snippet index {}: {}: median {:.2f} ms, best {:.2f} ms ({} runs)\n", name, ours, timing.median_ms,
                   timing.best_ms, runs);
        const std::string reference = reference_output(*lists, folder, runs);
        fmt::print("  reference (Python): {}", reference);
        // The reference line must start with the same four sizes followed by " median ".
        if (!reference.starts_with(ours + " median ")) {
            fmt::print("  the reference's sizes differ\n");
            status = 1;
        } else {
            // Skips the sizes and the 8 characters of " median ", then parses the reference's
            // median. For example, 12.0 against 3.0 ms prints 4.0x.
            const double theirs = std::stod(reference.substr(ours.size() + 8));
            fmt::print("  ours is {:.1f}x faster\n", theirs / timing.median_ms);
        }
    }
    // Removes the temporary folder; the status is 1 if either list's sizes differed.
    fs::remove_all(folder);
    return status;
}
