/*
 * Finds the hashtags of a notes text and rebuilds `meeting_tags` from every meeting's notes file.
 * `extract_meeting_tags` first blanks code with `mask_code`, then scans the characters once.
 * `rebuild_meeting_tags` lists the meetings that have a notes file and runs `rebuild_one` for
 * each, under that meeting's lock and inside one unit of a shared `WriteBatch`. `rebuild_one`
 * writes tags only when they differ from the stored ones, then upserts the notes document. It
 * records each read in `reads`: indexed with its hash, the raw text, or a failure.
 */
#include "features/meetings/tags.h"

#include "features/meetings/content_index.h"
#include "features/meetings/queries.h"
#include "features/meetings/write_batch.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/unicode.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace sorvanta::meetings {
namespace {

using persistence::Connection;
using persistence::DatabaseError;
using persistence::Row;

// Blanks every byte of code with a space, line feeds kept, so that lines and
// their lengths stay as they were.
std::string mask_code(std::string_view text) {
    std::string m(text);
    const std::size_t n = m.size();
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (m[k] != '\n') m[k] = ' ';
    };
    auto line_end = [&](std::size_t from) {
        auto at = m.find('\n', from);
        return at == std::string::npos ? n : at;
    };
    std::size_t i = 0;
    while (i < n) {
        const bool line_start = i == 0 || m[i - 1] == '\n';
        // A fence counts only at a line start, and the opening line is blanked with the block. For
        // "```\ncode\n```\nx", `end` is the line feed after the closing fence, so "x" stays
        // visible.
        if (line_start && m.compare(i, 3, "```") == 0) {
            std::size_t end = n;
            const std::size_t opening_end = line_end(i + 3);
            // The block closes at the end of the first later line that starts
            // with three backticks, or runs to the end of the text.
            for (std::size_t pos = opening_end + 1; opening_end < n && pos <= n;) {
                const std::size_t this_end = line_end(pos);
                if (m.compare(pos, 3, "```") == 0) {
                    end = this_end;
                    break;
                }
                if (this_end == n) break;
                pos = this_end + 1;
            }
            blank(i, end);
            i = end;
            continue;
        }
        // An inline span must close on the same line. An unpaired backtick is left as it is and
        // the scan moves on one byte. "``" is an empty span and is blanked.
        if (m[i] == '`') {
            std::size_t j = i + 1;
            while (j < n && m[j] != '\n' && m[j] != '`') ++j;
            if (j < n && m[j] == '`') {
                blank(i, j + 1);
                i = j + 1;
                continue;
            }
        }
        ++i;
    }
    return m;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A tag character may be a digit, but `is_tag_letter` excludes digits and numbers. So "#q3" gives
// "q3", while "#2024" gives no tag.
bool is_tag_char(char32_t c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || platform::is_alphabetic(c) ||
           platform::is_numeric(c);
}

bool is_tag_letter(char32_t c) { return is_ascii_letter(c) || c == '-' || c == '_' || platform::is_alphabetic(c); }

// One decoded character, with its byte offset and byte length in the masked text.
struct Char {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

// `INSERT OR IGNORE` skips a pair that is already present. The tags go in list order, which
// `rebuild_one` reads back by rowid and compares with the extracted order.
std::expected<void, DatabaseError> replace_tags(Connection& c, const std::string& id,
                                                const std::vector<std::string>& tags) {
    auto savepoint = persistence::Savepoint::begin(c);
    if (!savepoint) return std::unexpected(savepoint.error());
    if (auto done = c.execute("DELETE FROM meeting_tags WHERE meeting_id = ?", {std::string_view(id)}); !done)
        return std::unexpected(done.error());
    for (const auto& tag : tags) {
        auto done = c.execute("INSERT OR IGNORE INTO meeting_tags (meeting_id, tag) VALUES (?, ?)",
                              {std::string_view(id), std::string_view(tag)});
        if (!done) return std::unexpected(done.error());
    }
    return savepoint->release();
}

// Handles one meeting; false when it is skipped. What the read gave is left
// in `reads` for the content refresh.
bool rebuild_one(Connection& c, const std::string& id, NotesReads* reads) {
    // The row is re-read under the meeting's lock. A meeting whose notes file was cleared since
    // the listing counts as handled, with nothing to write.
    auto meeting = get_meeting(c, id);
    if (!meeting || !*meeting) return false;
    const Meeting& m = **meeting;
    if (!m.notes_file) return true;
    auto text = read_notes_text(*m.notes_file);
    // An unreadable notes file is reported as failed, so the content refresh can tell it apart
    // from unread files.
    if (!text) {
        if (reads != nullptr) reads->failed(m.id, *m.notes_file);
        return false;
    }
    bool indexed = false;
    std::string hash;
    {
        const auto tags = extract_meeting_tags(*text);
        auto stored = select_texts(c, "SELECT tag FROM meeting_tags WHERE meeting_id = ? ORDER BY rowid",
                                   {std::string_view(id)}, "tag");
        // Unchanged tags are not written again.
        if (stored && (*stored == tags || replace_tags(c, id, tags))) {
            hash = notes_body_hash(*text);
            indexed = upsert_notes_document(c, m.id, m.name, *text, hash).has_value();
        }
    }
    // An indexed meeting hands over only its hash. Otherwise the text itself is handed over, so
    // the content refresh does not read the file a second time.
    if (reads != nullptr) {
        if (indexed) reads->indexed(m.id, *m.notes_file, std::move(hash));
        else reads->text(m.id, *m.notes_file, std::move(*text));
    }
    return indexed;
}

}  // namespace

std::vector<std::string> extract_meeting_tags(std::string_view text) {
    std::string masked = mask_code(text);
    // The escapes are undone after masking, so "\_" inside code makes no difference.
    masked = platform::replace_all(masked, "\\_", "_");
    masked = platform::replace_all(masked, "\\-", "-");

    // One pass over the characters, remembering the two before the current
    // one; ASCII, nearly all of a note, is taken without decoding.
    auto char_at = [&](std::size_t i) -> Char {
        const auto byte = static_cast<unsigned char>(masked[i]);
        if (byte < 0x80) return {byte, i, 1};
        const auto decoded = platform::decode_utf8(masked, i);
        return {decoded.code_point, i, decoded.length};
    };
    auto white = [](char32_t c) { return platform::is_white_space(c); };
    std::vector<std::string> tags;
    std::optional<char32_t> before, before_that;
    for (std::size_t i = 0; i < masked.size();) {
        const Char current = char_at(i);
        const std::size_t next = i + current.length;
        // A '#' in the last byte cannot open a tag.
        if (current.value == '#' && next < masked.size()) {
            // Examples: "a #x" and "a \#x" open a tag; "a#x" and "a\#x" do not. `before` is the
            // code point just before the '#', and `before_that` the one before it.
            const bool opens = !before || white(*before) || (*before == '\\' && (!before_that || white(*before_that)));
            if (opens) {
                std::size_t end = next;
                bool has_letter = false;
                while (end < masked.size()) {
                    const Char c = char_at(end);
                    if (!is_tag_char(c.value)) break;
                    has_letter = has_letter || is_tag_letter(c.value);
                    end += c.length;
                }
                // Tags are lower-cased and deduplicated in order of first occurrence, so "#Foo
                // #foo" gives one "foo". In "#a#b" the second '#' follows 'a', so it opens
                // nothing.
                if (end != next && has_letter) {
                    std::string tag = platform::to_lower_full(std::string_view(masked).substr(next, end - next));
                    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
                }
            }
        }
        before_that = before;
        before = current.value;
        i = next;
    }
    return tags;
}

std::expected<std::uint32_t, DatabaseError> rebuild_meeting_tags(const persistence::Database& db, NotesReads* reads) {
    // One connection serves the listing and every meeting's write.
    auto connection = db.acquire();
    if (!connection) return std::unexpected(connection.error());
    Connection& c = **connection;
    auto rows = select_text_pairs(c, "SELECT id, notes_file FROM meetings WHERE notes_file IS NOT NULL", {}, "id",
                                  "notes_file");
    if (!rows) return std::unexpected(rows.error());

    std::uint32_t count = 0;
    WriteBatch batch(c);
    for (const auto& row : *rows) {
        const std::string& id = row.first;
        // The lock covers one meeting's read, compare and write.
        auto lock = meeting_lock(id);
        std::lock_guard hold(*lock);
        // When a transaction cannot be begun, the meeting is skipped and not counted.
        if (!batch.begin_unit()) continue;
        if (rebuild_one(c, id, reads)) ++count;
        (void)batch.end_unit();
    }
    (void)batch.commit();
    return count;
}

}  // namespace sorvanta::meetings
