/*
 * Keeps the meeting search documents in meeting_content_documents in step with the notes and
 * summary files. Each file's Markdown is turned into plain search text with a preview and a hash,
 * and a row is written only when its hash or source details differ. refresh_dirty_meetings walks
 * the meeting_content_dirty queue, taking each meeting's mutex from meeting_lock and a savepoint
 * of its own. For each meeting, refresh_one removes the queue row and refreshes the notes and then
 * the summaries; if either fails, the meeting is queued again. NotesReads carries what an earlier
 * tag rebuild read, so refresh_notes can use that text or hash instead of reading the file again,
 * and take hands each entry out once.
 */
#include "features/meetings/content_index.h"

#include "features/meetings/file_manager.h"
#include "features/meetings/queries.h"
#include "features/meetings/write_batch.h"
#include "platform/utf8.h"
#include "platform/files.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
using persistence::Connection;
using persistence::DatabaseError;
using persistence::Row;
using platform::split_white_space;

constexpr const char* kLog = "sorvanta::meetings::content_index";
// Counted in decoded UTF-8 scalar values, not bytes, so a preview never ends in the middle of a
// character.
constexpr std::size_t kPreviewChars = 320;

// Eleven binds: id, meeting, summary, body, preview, content hash, generation hash, then summary
// id, meeting id, summary id and updated_at for the coalesce lookups. source_revision falls back
// from the summary's completed revision to the meeting's content revision to 0. The update runs
// only when the hash, revision or completed_at differs, so rewriting an unchanged summary touches
// nothing.
constexpr std::string_view kUpsertSummary =
"INSERT INTO meeting_content_documents(id, meeting_id, summary_id, body, preview, content_hash, generation_hash, source_revision, completed_at)\n"
    "                VALUES (?, ?, ?, ?, ?, ?, ?, coalesce((SELECT completed_revision FROM meeting_summary_source_versions WHERE summary_id = ?), (SELECT revision FROM meeting_content_revisions WHERE meeting_id = ?), 0), coalesce((SELECT completed_at FROM meeting_summary_source_versions WHERE summary_id = ?), ?))\n"
    "                ON CONFLICT(id) DO UPDATE SET body=excluded.body, preview=excluded.preview, content_hash=excluded.content_hash,\n"
    "                source_revision=coalesce((SELECT completed_revision FROM meeting_summary_source_versions WHERE summary_id=excluded.summary_id), source_revision),\n"
    "                completed_at=coalesce((SELECT completed_at FROM meeting_summary_source_versions WHERE summary_id=excluded.summary_id), completed_at), generation_hash=excluded.generation_hash\n"
    "                WHERE meeting_content_documents.content_hash IS NOT excluded.content_hash\n"
    "                   OR meeting_content_documents.source_revision IS NOT excluded.source_revision\n"
    "                   OR meeting_content_documents.completed_at IS NOT excluded.completed_at";

// Splits on '\n' and drops one trailing '\r'. For example, "a\r\nb\n" gives "a", "b" and a final
// empty line, and empty text gives one empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// Text made up only of `chars` becomes an empty view rather than npos trouble.
std::string_view without_leading(std::string_view text, std::string_view chars) {
    auto at = text.find_first_not_of(chars);
    return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

// Leading backslashes are ignored, so an escaped "\#tag" still counts. A word that is only
// backslashes fails the test.
bool only_hashtags(std::string_view line) {
    for (std::string_view word : split_white_space(line)) {
        word = without_leading(word, "\\");
        if (word.empty() || word.front() != '#') return false;
    }
    return true;
}

// Rules and table separators: no word (hashtags aside) with a character
// other than '-', '_', '*', '|' and ':'.
bool only_rule_marks(std::string_view line) {
    // Example: "|---|:--:|" and "***" pass, while "|a|" fails. An empty line passes, so a list
    // mark stripped down to nothing, as in "- - -", is dropped as a rule.
    for (std::string_view word : split_white_space(line)) {
        word = without_leading(word, "\\");
        if (word.empty() || word.front() == '#') continue;
        if (word.find_first_not_of("-_*|:") != std::string_view::npos) return false;
    }
    return true;
}

// Drops '*', '[', '\\' and '`' wherever they appear. '_' and a ']' not followed by '(' are kept.
std::string strip_inline_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*' || c == '[' || c == '\\' || c == '`') continue;
        if (c == ']' && i + 1 < text.size() && text[i + 1] == '(') {
            // The link target, nested parentheses counted; an unclosed one
            // takes the rest of the line.
            int depth = 0;
            // Trace for "](a(b))": j starts after '('. The inner '(' raises depth to 1, the first
            // ')' sees 1 and lowers it, and the second ')' sees 0 and stops. i then lands on that
            // ')', which is not copied.
            std::size_t j = i + 2;
            for (; j < text.size(); ++j) {
                if (text[j] == '(') ++depth;
                else if (text[j] == ')' && depth-- == 0) break;
            }
            i = j;
            continue;
        }
        out += c;
    }
    return out;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (std::string_view word : split_white_space(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// The prefixes keep notes and summary documents apart in the one table, whose id column the
// upserts conflict on.
std::string summary_document_id(std::string_view summary_id) { return fmt::format("summary:{}", summary_id); }
std::string notes_document_id(std::string_view meeting_id) { return fmt::format("notes:{}", meeting_id); }

// Bounded and never blocking: a notes file that is a FIFO or leads to a
// device is a refresh failure like any unreadable file.
std::expected<std::string, std::string> read_text(const fs::path& path) { return read_meeting_text(path); }

// `path` is the storage folder joined with `relative`, a path from a row: one
// that would lead out of the storage folder is not read.
std::expected<std::string, std::string> read_below(const fs::path& path, std::string_view relative) {
    // Checked against the relative path from the row before anything is opened.
    if (!names_below(relative)) return std::unexpected(std::string("the path leads out of the meetings folder"));
    return read_text(path);
}

// Stops at the first summary that fails. Documents already written in this call stay, since the
// caller releases its savepoint either way.
std::expected<void, std::string> refresh_summaries(Connection& c, const Meeting& meeting) {
    auto summaries = list_meeting_summaries(c, meeting.id);
    if (!summaries) return std::unexpected(summaries.error().detail);
    const fs::path root = storage_dir();
    for (const auto& summary : *summaries) {
        // A summary without a content hash has no generation to record, so it gets no document.
        if (!summary.content_hash) continue;
        const fs::path file = root / summary.file_path;
        auto text = read_below(file, summary.file_path);
        if (!text)
            return std::unexpected(fmt::format("Failed to read summary file {}: {}",
                                               platform::to_utf8_lossy(file.native()), text.error()));
        const std::string body = markdown_to_search_text(*text, meeting.name);
        const std::string preview = search_preview(body);
        // Hashes the raw file, front matter included, unlike the notes document, which hashes only
        // the body.
        const std::string hash = platform::content_hash(*text);
        const std::string document_id = summary_document_id(summary.id);
        auto done = c.execute(kUpsertSummary,
                              {std::string_view(document_id), std::string_view(meeting.id), std::string_view(summary.id),
                               std::string_view(body), std::string_view(preview), std::string_view(hash),
                               std::string_view(*summary.content_hash), std::string_view(summary.id),
                               std::string_view(meeting.id), std::string_view(summary.id),
                               std::string_view(summary.updated_at)});
        if (!done) return std::unexpected(done.error().detail);
    }
    return {};
}

// FailedQueued means the queue row was already removed and must be put back. FailedNotQueued means
// the failure came before the removal, so the row is still there.
enum class RefreshOutcome { Done, FailedQueued, FailedNotQueued };

// The stored hash of a notes document; none when there is no document.
std::expected<std::optional<std::string>, DatabaseError> stored_notes_hash(Connection& c,
                                                                           const std::string& document_id) {
    // Stays empty when no row matches, which is how "no document yet" differs from a stored hash.
    std::optional<std::string> stored;
    auto read = c.query_one("SELECT content_hash FROM meeting_content_documents WHERE id = ?",
                            {std::string_view(document_id)}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                                auto value = row.get_text("content_hash");
                                if (!value) return std::unexpected(value.error());
                                stored = std::move(*value);
                                return {};
                            });
    if (!read) return std::unexpected(read.error());
    return stored;
}

// The notes document of a meeting brought up to date, from the file or from
// what the tag rebuild of this search read of it.
bool refresh_notes(Connection& c, const Meeting& m, NotesReads* reads) {
    std::optional<NotesReads::Read> read;
    // take consumes the entry, so a second refresh in the same search reads the file.
    if (reads != nullptr) read = reads->take(m.id, *m.notes_file);
    // The rebuild already failed to read this file; it is not read a second time in this search.
    if (read && read->kind == NotesReads::Read::Kind::Failed) return false;
    if (read && read->kind == NotesReads::Read::Kind::Text)
        return upsert_notes_document(c, m.id, m.name, read->value).has_value();
    if (read && read->kind == NotesReads::Read::Kind::Indexed) {
        // The rebuild left the document at this hash: unless someone has
        // written it since, the upsert would find it equal and do nothing.
        auto stored = stored_notes_hash(c, notes_document_id(m.id));
        if (!stored) return false;
        // A stored value of none never equals the hash, so a missing document falls through to a
        // fresh read.
        if (*stored == read->value) return true;
    }
    auto text = read_notes_text(*m.notes_file);
    if (!text) return false;
    return upsert_notes_document(c, m.id, m.name, *text).has_value();
}

RefreshOutcome refresh_one(Connection& c, const std::string& id, NotesReads* reads) {
    auto meeting = get_meeting(c, id);
    // The queue row has not been deleted yet, so the meeting stays queued without being inserted
    // again.
    if (!meeting) return RefreshOutcome::FailedNotQueued;
    if (!*meeting) return RefreshOutcome::Done;  // the queue row went with the meeting
    // Removed before refreshing, inside the caller's savepoint, so that only a failure puts the
    // row back.
    if (!c.execute("DELETE FROM meeting_content_dirty WHERE meeting_id = ?", {std::string_view(id)}))
        return RefreshOutcome::FailedNotQueued;
    const Meeting& m = **meeting;
    // A notes failure skips the summaries; the whole meeting is retried on the next refresh.
    if (m.notes_file && !refresh_notes(c, m, reads)) return RefreshOutcome::FailedQueued;
    if (!refresh_summaries(c, m)) return RefreshOutcome::FailedQueued;
    return RefreshOutcome::Done;
}

}  // namespace

// Callers must keep the returned pointer while they hold the mutex. Once every holder drops it,
// the entry expires and a later call makes a new mutex.
std::shared_ptr<std::mutex> meeting_lock(std::string_view meeting_id) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> registry;
    std::lock_guard guard(registry_mutex);
    // Pruning on every call keeps the registry from growing by one entry per meeting ever seen.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = registry.find(meeting_id); it != registry.end())
        if (auto alive = it->second.lock()) return alive;
    auto made = std::make_shared<std::mutex>();
    registry.insert_or_assign(std::string(meeting_id), made);
    return made;
}

std::expected<std::string, std::string> read_notes_text(std::string_view notes_file) {
    // The relative name is joined to the storage folder, and read_below refuses one that would
    // leave it.
    const fs::path path = storage_dir() / fs::path(std::string(notes_file));
    auto text = read_below(path, notes_file);
    if (!text)
        return std::unexpected(
            fmt::format("Failed to read notes file {}: {}", platform::to_utf8_lossy(path.native()), text.error()));
    return text;
}

std::string markdown_to_search_text(std::string_view markdown, std::string_view meeting_name) {
    const auto lines = lines_of(markdown);
    std::size_t i = 0;
    // Front matter counts only when the very first line is "---". If no closing "---" follows, the
    // rest of the file is swallowed and the result is empty.
    if (!lines.empty() && platform::trim_white_space(lines[0]) == "---") {
        i = 1;
        while (i < lines.size() && platform::trim_white_space(lines[i]) != "---") ++i;
        if (i < lines.size()) ++i;
    }
    const std::string name_lower = platform::to_lower_full(platform::trim_white_space(meeting_name));
    std::optional<std::string_view> fence;
    std::string out;
    for (; i < lines.size(); ++i) {
        std::string_view t = platform::trim_white_space(lines[i]);
        // The opening fence's first three characters are remembered, so "~~~" inside a "```" block
        // does not close it.
        if (t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"))) {
            if (!fence) fence = t.substr(0, 3);
            else if (t.starts_with(*fence)) fence.reset();
            continue;
        }
        // "# " and "##" mark headings, while "#tag" with no space goes on to the hashtag test.
        if (t.size() >= 2 && (t.starts_with("# ") || t.starts_with("##"))) continue;
        if (fence) continue;
        if (t.empty() || t.starts_with("![") || t.starts_with("<!--")) continue;
        if (only_hashtags(t)) continue;
        // Example: "1. [x] **Done** item" loses "1", then ". ", then "[x] ", and inline markup
        // removal leaves "Done item". Only a lowercase x marks a done task box.
        t = without_leading(t, "#>-* \t");
        t = without_leading(t, "0123456789");
        t = without_leading(t, ".) ");
        if (t.starts_with("[ ] ") || t.starts_with("[x] ")) t.remove_prefix(4);
        if (only_rule_marks(t)) continue;
        const std::string line = collapse_white_space(strip_inline_markup(t));
        // The comparison ignores case and the name's surrounding white space, so a heading-like
        // title line that repeats the meeting name is dropped.
        if (line.empty() || platform::to_lower_full(line) == name_lower) continue;
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

std::string search_preview(std::string_view search_text) {
    for (std::string_view line : lines_of(search_text)) {
        if (platform::trim_white_space(line).empty()) continue;
        // Blank lines are skipped, but the chosen line itself is returned untrimmed.
        std::size_t end = 0;
        // Steps one decoded character at a time until 320 are taken or the line ends.
        for (std::size_t count = 0; end < line.size() && count < kPreviewChars; ++count)
            end += platform::decode_utf8(line, end).length;
        return std::string(line.substr(0, end));
    }
    return {};
}

std::string notes_body_hash(std::string_view notes_text) { return platform::content_hash(notes_body(notes_text)); }

std::expected<void, DatabaseError> upsert_notes_document(Connection& c, std::string_view meeting_id,
                                                         std::string_view meeting_name, std::string_view notes_text) {
    return upsert_notes_document(c, meeting_id, meeting_name, notes_text, notes_body_hash(notes_text));
}

std::expected<void, DatabaseError> upsert_notes_document(Connection& c, std::string_view meeting_id,
                                                         std::string_view meeting_name, std::string_view notes_text,
                                                         std::string_view hash) {
    const std::string document_id = notes_document_id(meeting_id);
    // Checking the stored hash, bumping the revision and writing all happen inside this savepoint.
    auto savepoint = persistence::Savepoint::begin(c);
    if (!savepoint) return std::unexpected(savepoint.error());
    auto stored = stored_notes_hash(c, document_id);
    if (!stored) return std::unexpected(stored.error());
    // Equal hash: nothing changes and the body is never converted.
    if (*stored && **stored == hash) return {};
    // Only a document that already existed bumps the revision. The first write leaves the revision
    // absent, so summary upserts fall back to 0.
    if (*stored) {
        auto bumped = c.execute(
            "INSERT INTO meeting_content_revisions VALUES (?, 1) ON CONFLICT(meeting_id) DO UPDATE SET revision = "
            "revision + 1",
            {meeting_id});
        if (!bumped) return std::unexpected(bumped.error());
    }
    // Converted only now: an unchanged note, the usual case, costs a hash.
    const std::string body = markdown_to_search_text(notes_text, meeting_name);
    const std::string preview = search_preview(body);
    auto written = c.execute(
        "INSERT INTO meeting_content_documents(id, meeting_id, body, preview, content_hash) VALUES (?, ?, ?, ?, ?) ON "
        "CONFLICT(id) DO UPDATE SET body=excluded.body, preview=excluded.preview, content_hash=excluded.content_hash",
        {std::string_view(document_id), meeting_id, std::string_view(body), std::string_view(preview), hash});
    if (!written) return std::unexpected(written.error());
    return savepoint->release();
}

std::expected<void, DatabaseError> upsert_notes_document(const persistence::Database& db, std::string_view meeting_id,
                                                         std::string_view meeting_name, std::string_view notes_text) {
    // Takes its own connection, so it cannot join a caller's open batch the way the Connection
    // overload does.
    auto connection = db.acquire();
    if (!connection) return std::unexpected(connection.error());
    return upsert_notes_document(**connection, meeting_id, meeting_name, notes_text);
}

void NotesReads::failed(std::string_view meeting_id, std::string_view notes_file) {
    // insert_or_assign: the latest read of a meeting replaces an earlier one.
    reads_.insert_or_assign(std::string(meeting_id), Read{Read::Kind::Failed, std::string(notes_file), {}});
}

void NotesReads::indexed(std::string_view meeting_id, std::string_view notes_file, std::string body_hash) {
    reads_.insert_or_assign(std::string(meeting_id),
                            Read{Read::Kind::Indexed, std::string(notes_file), std::move(body_hash)});
}

void NotesReads::text(std::string_view meeting_id, std::string_view notes_file, std::string notes_text) {
    reads_.insert_or_assign(std::string(meeting_id), Read{Read::Kind::Text, std::string(notes_file), std::move(notes_text)});
}

std::optional<NotesReads::Read> NotesReads::take(const std::string& meeting_id, std::string_view notes_file) {
    auto it = reads_.find(meeting_id);
    if (it == reads_.end()) return std::nullopt;
    std::optional<Read> read;
    // The entry is erased even when its notes path differs, so a read of a renamed file is never
    // used.
    if (it->second.notes_file == notes_file) read = std::move(it->second);
    reads_.erase(it);
    return read;
}

std::expected<void, std::string> refresh_dirty_meetings(const persistence::Database& db, NotesReads* reads) {
    auto connection = db.acquire();
    if (!connection) return std::unexpected(connection.error().detail);
    Connection& c = **connection;
    // A snapshot of the queue: rows added during this refresh wait for the next one.
    auto queue = select_texts(c, "SELECT meeting_id FROM meeting_content_dirty", {}, "meeting_id");
    if (!queue) return std::unexpected(queue.error().detail);

    WriteBatch batch(c);
    for (const auto& id : *queue) {
        // The meeting's mutex is held across its unit, so a tag rebuild of the same meeting cannot
        // interleave with the refresh.
        auto lock = meeting_lock(id);
        std::lock_guard hold(*lock);
        RefreshOutcome outcome = RefreshOutcome::FailedNotQueued;
        // If the unit or savepoint cannot begin, the outcome stays FailedNotQueued and the queue
        // row is untouched.
        if (batch.begin_unit()) {
            auto unit = persistence::Savepoint::begin(c);
            if (unit) {
                outcome = refresh_one(c, id, reads);
                // Documents written before a failure stay.
                (void)unit->release();
            }
        }
        // Put back through the meetings table, so a meeting deleted meanwhile is not queued again.
        // OR IGNORE absorbs a row that is already present.
        if (outcome == RefreshOutcome::FailedQueued)
            (void)c.execute("INSERT OR IGNORE INTO meeting_content_dirty SELECT id FROM meetings WHERE id = ?",
                            {std::string_view(id)});
        if (outcome != RefreshOutcome::Done)
            SV_LOG_WARN(kLog, "Meeting content index retained its prior document after a refresh failure");
        if (auto ended = batch.end_unit(); !ended)
            SV_LOG_WARN(kLog, "Meeting content index retained its prior document after a refresh failure");
    }
    // A commit failure is only logged; the function fails only when no connection can be had or
    // the queue cannot be read.
    if (auto done = batch.commit(); !done)
        SV_LOG_WARN(kLog, "Meeting content index retained its prior document after a refresh failure");
    return {};
}

}  // namespace sorvanta::meetings
