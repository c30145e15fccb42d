#pragma once
// The user's custom dictation styles and their file "styles.md", shared with
// the desktop application (which keeps the built-in styles itself): the
// record, the writer and reader, loading, and the manager that one `styles`
// command works on.
//
// Every change holds the store's lock ("styles.md.lock" in the data directory,
// which the desktop application takes too) while it re-reads "styles.md",
// applies itself to what it read and writes the file (atomically); only then
// is it taken into memory. So a style that another process added meanwhile is
// kept, and a refused or failed change leaves the file as it was. Loading
// never rewrites an existing file, and reading takes no lock. Nothing here
// logs.
#include "features/markdown/locked_records.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::dictation_style {

struct DictationStyle {
    std::string id;
    std::string name;          // trimmed, never empty
    std::string description;   // trimmed
    std::string instructions;  // trimmed, may span lines
    std::string examples;      // trimmed, never empty, may span lines
    std::int32_t sort_order = 0;

    bool operator==(const DictationStyle&) const = default;
};

inline constexpr std::string_view kStylesFileName = "styles.md";
inline constexpr std::string_view kStylesLockFileName = "styles.md.lock";

// The file text: front matter, the note line, then one section per style by
// sort_order (stable). Names and descriptions are written on one line (white
// space runs made one blank); instructions and examples go into fences
// longer than any run of backticks inside them.
std::string export_styles_markdown(std::span<const DictationStyle> styles);
// Writes that text to "styles.md" atomically; "Failed to write custom styles: {}".
std::expected<void, std::string> write_styles_file(const std::filesystem::path& data_dir,
                                                   std::span<const DictationStyle> styles);

// Reads any text: sections without an id, a name or examples are dropped; the
// result is sorted by sort_order (stable).
std::vector<DictationStyle> parse_styles_markdown(std::string_view text);

struct ExtractedBlock {
    std::string text;
    std::size_t next;  // where reading resumes
};
// The fenced block at or after lines[start] (blank lines skipped first).
// When the first other line opens no fence: empty text, resuming at it.
ExtractedBlock extract_fenced_block(std::span<const std::string_view> lines, std::size_t start);

// The trimmed value, or "Style name cannot be empty".
std::expected<std::string, std::string> validate_style_name(std::string_view name);
// The trimmed value, or "Add at least one example for this style".
std::expected<std::string, std::string> validate_style_examples(std::string_view examples);

// The values `update_style` changes; unset ones stay.
struct StyleUpdate {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> instructions;
    std::optional<std::string> examples;
};

class StyleManager {
public:
    StyleManager(std::filesystem::path data_dir, std::vector<DictationStyle> styles);

    std::optional<DictationStyle> get_style(std::string_view id) const;  // the first with the id
    std::vector<DictationStyle> list_styles() const;                     // by sort_order (stable)
    std::expected<DictationStyle, std::string> create_style(std::string_view name, std::string_view examples,
                                                            std::optional<std::string_view> description,
                                                            std::optional<std::string_view> instructions);
    // sort_order never changes.
    std::expected<void, std::string> update_style(std::string_view id, const StyleUpdate& update);
    // Removes every style with the id.
    std::expected<void, std::string> delete_style(std::string_view id);

private:
    std::filesystem::path data_dir_;
    markdown::LockedRecords<DictationStyle> styles_;
};

// Creates the data directory (0700) when missing; writes the empty store when
// "styles.md" is missing (under the store's lock), else reads it (never
// rewriting it).
std::expected<StyleManager, std::string> load_styles(const std::filesystem::path& data_dir);

}  // namespace sorvanta::dictation_style
