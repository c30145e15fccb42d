// Benchmark of the skills.md and styles.md readers and the skills writer on
// large generated files, side by side with a Python reference that applies
// the same section split and field rules (bench/markdown_stores_reference.py).
//
//   bench_markdown_stores                          the timings, the reference and the two targets
//   bench_markdown_stores generate-skills DIR N    write DIR/skills.md with N skills (and the marker)
//
// Targets: our parse at least 5 times faster than the reference; 50,000
// skills at most 12 times the time of 5,000 (nothing quadratic in the split).
#include "features/dictation_style/styles_store.h"
#include "features/skills/skills_markdown.h"
#include "platform/files.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sorvanta;

namespace {

// Times the skills.md and styles.md parsers and the skills renderer on generated lists, and
// compares each parse with a Python reference run as a child process. main renders 5,000 and then
// 50,000 skills to text and a file, times parse and render with median_ms, then runs the reference
// on the file and checks counts and speed. The 5,000 parse time is kept so the 50,000 run can
// check scaling. Styles follow once, with 5,000 entries, and the exit status is 1 when any check
// failed. kRuns is both the local timed-run count and the count passed to the reference.
constexpr int kRuns = 10;

// A prompt of about 1 KB over several lines, holding "{text}".
std::string prompt_for(std::size_t i) {
    std::string prompt = fmt::format("Skill {} rewrites the text below.\n", i);
    // Grows by whole lines until it reaches 1000 bytes, so it ends a little past that before the
    // placeholder is added.
    while (prompt.size() < 1000)
        prompt += "Keep the meaning, fix the grammar, keep names and numbers exactly as they are written.\n";
    prompt += "\n{text}";
    return prompt;
}

std::vector<skills::Skill> generated_skills(std::size_t count) {
    std::vector<skills::Skill> list;
    // Built-ins come first, with sort_order equal to their position, so count includes them; a
    // count smaller than the built-in list still yields every built-in.
    for (const skills::BuiltInSkill& b : skills::built_in_skills())
        list.push_back({.id = std::string(b.id), .name = std::string(b.name), .description = std::string(b.description),
                        .prompt_template = std::string(b.prompt_template),
                        .sort_order = static_cast<std::int32_t>(list.size()), .built_in = true});
    for (std::size_t i = list.size(); i < count; ++i)
        list.push_back({.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i),
                        .name = fmt::format("Skill {}", i),
                        .description = "A generated skill",
                        .prompt_template = prompt_for(i),
                        .run_always = i % 7 == 0,
                        .sort_order = static_cast<std::int32_t>(i),
                        .creates_version = i % 3 == 0});
    return list;
}

std::vector<dictation_style::DictationStyle> generated_styles(std::size_t count) {
    std::vector<dictation_style::DictationStyle> list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({.id = fmt::format("{:08x}-0000-4000-9000-{:012x}", i, i),
                        .name = fmt::format("Style {}", i),
                        .description = "A generated style",
                        .instructions = "Write short sentences.\nAvoid filler words.\nKeep ```code``` as it is.",
                        .examples = "First example.\n\nSecond example with ``` inside.",
                        .sort_order = static_cast<std::int32_t>(i)});
    return list;
}

template <typename F>
double median_ms(F&& job) {
    std::vector<double> times;
    // The warm-up run is not timed; of the 10 sorted times, index 5 is taken, the upper of the two
    // middle ones.
    job();  // warm-up
    for (int i = 0; i < kRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        job();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Reference {
    std::size_t count = 0;
    double ms = 0;
};

// The reference prints "<count> <median ms>".
std::optional<Reference> run_reference(const fs::path& script, std::string_view kind, const fs::path& file) {
    // Python is looked up at a fixed path; a non-zero exit or output without both numbers gives no
    // result.
    auto out = platform::run_process("/usr/bin/python3",
                                     {script.string(), std::string(kind), file.string(), std::to_string(kRuns)});
    if (!out || out->exit_code != 0) return std::nullopt;
    Reference ref;
    if (std::sscanf(out->stdout_text.c_str(), "%zu %lf", &ref.count, &ref.ms) != 2) return std::nullopt;
    return ref;
}

int generate(const fs::path& dir, std::size_t count) {
    // Each comma expression prints the error and then yields 1 as the return value.
    if (auto made = platform::create_dirs(dir); !made) return fmt::print(stderr, "{}\n", made.error()), 1;
    if (auto w = skills::export_skills_markdown(dir, generated_skills(count)); !w)
        return fmt::print(stderr, "{}\n", w.error()), 1;
    if (auto w = platform::write_file_atomic(dir / ".builtin-fields-removed", "1"); !w)
        return fmt::print(stderr, "{}\n", w.error()), 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "generate-skills")
        return generate(argv[2], static_cast<std::size_t>(std::stoul(argv[3])));

    const fs::path script = fs::path(SORVANTA_BENCH_DIR) / "markdown_stores_reference.py";
    auto temp = platform::TempFile::create("markdown-stores-", ".d");
    if (!temp) return fmt::print(stderr, "{}\n", temp.error()), 1;
    // A folder named after the temporary file's path plus ".files" holds every generated file.
    const fs::path dir = temp->path().string() + ".files";
    fs::create_directories(dir);

    bool ok = true;
    double small_parse = 0;
    // 5,000 must run first so small_parse is set before the 50,000 run compares against it.
    for (std::size_t count : {5000u, 50000u}) {
        const std::vector<skills::Skill> list = generated_skills(count);
        const std::string text = skills::render_skills_markdown(list);
        const fs::path file = dir / fmt::format("skills-{}.md", count);
        (void)platform::write_file_atomic(file, text);

        std::size_t parsed = 0;
        double parse = median_ms([&] { parsed = skills::parse_skills_markdown(text).size(); });
        double render = median_ms([&] { (void)skills::render_skills_markdown(list).size(); });
        fmt::print("parse_skills_markdown {} skills ({:.1f} MB): median {:.1f} ms ({} runs)\n", count,
                   text.size() / 1e6, parse, kRuns);
        fmt::print("render skills.md {} skills: median {:.1f} ms ({} runs)\n", count, render, kRuns);
        auto ref = run_reference(script, "skills", file);
        if (!ref) {
            fmt::print("reference failed\n");
            ok = false;
        } else {
            fmt::print("reference parse {} skills: median {:.1f} ms, {:.1f}x ours\n", ref->count, ref->ms,
                       ref->ms / parse);
            // Requires our parse to return exactly the written count, which holds only when count
            // is at least the number of built-ins.
            if (ref->count != parsed || parsed != count) {
                fmt::print("FAIL: counts differ (ours {}, reference {}, written {})\n", parsed, ref->count, count);
                ok = false;
            }
            // The reference must take at least 5 times our median, e.g. ours 20 ms and the
            // reference 90 ms fails because 90 < 100.
            if (ref->ms < 5 * parse) {
                fmt::print("FAIL: less than 5x faster than the reference\n");
                ok = false;
            }
        }
        if (count == 5000) small_parse = parse;
        else if (parse > 12 * small_parse) {
            fmt::print("FAIL: 50,000 skills take {:.1f}x the time of 5,000 (at most 12x)\n", parse / small_parse);
            ok = false;
        } else {
            fmt::print("scaling 5,000 -> 50,000 skills: {:.1f}x\n", parse / small_parse);
        }
    }

    const auto styles = generated_styles(5000);
    const std::string styles_text = dictation_style::export_styles_markdown(styles);
    const fs::path styles_file = dir / "styles.md";
    (void)platform::write_file_atomic(styles_file, styles_text);
    std::size_t parsed = 0;
    double parse = median_ms([&] { parsed = dictation_style::parse_styles_markdown(styles_text).size(); });
    fmt::print("parse_styles_markdown 5000 styles ({:.1f} MB): median {:.1f} ms ({} runs)\n", styles_text.size() / 1e6,
               parse, kRuns);
    auto ref = run_reference(script, "styles", styles_file);
    if (!ref) {
        fmt::print("reference failed\n");
        ok = false;
    } else {
        fmt::print("reference parse {} styles: median {:.1f} ms, {:.1f}x ours\n", ref->count, ref->ms, ref->ms / parse);
        // Styles have no built-ins, so both parses must return exactly the 5,000 written.
        if (ref->count != parsed || parsed != styles.size()) {
            fmt::print("FAIL: counts differ (ours {}, reference {})\n", parsed, ref->count);
            ok = false;
        }
        if (ref->ms < 5 * parse) {
            fmt::print("FAIL: less than 5x faster than the reference\n");
            ok = false;
        }
    }
    fs::remove_all(dir);
    fmt::print("{}\n", ok ? "all targets met" : "some targets missed");
    return ok ? 0 : 1;
}
