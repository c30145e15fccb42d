#include "features/meetings/delete_record.h"

#include "features/meetings/deletion.h"
#include "features/meetings/file_manager.h"
#include "features/meetings/queries.h"
#include "features/meetings/reconcile.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <vector>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::meetings::delete";

// One line per field, in this order; each value base64, so that any byte of
// an id or a path survives. A row without notes has "-" (no base64 text)
// as its notes, and so has a record whose item moved last is not known as
// its entry. Records of earlier forms end after "last" or after "own".
constexpr std::array<std::string_view, 5> kFields = {"meeting", "notes", "last", "own", "entry"};
constexpr std::string_view kNone = "-";

// An entry as "<device>:<inode>".
std::string entry_text(const platform::EntryIdentity& identity) {
    return fmt::format("{}:{}", identity.device, identity.inode);
}
std::optional<platform::EntryIdentity> parse_entry(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    platform::EntryIdentity identity;
    const auto whole = [](std::string_view digits, std::uint64_t& out) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
    };
    if (!whole(text.substr(0, colon), identity.device) || !whole(text.substr(colon + 1), identity.inode))
        return std::nullopt;
    return identity;
}

std::string text_of(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }

// Whether `path` is gone from its place; the reason when that cannot be told.
std::expected<bool, std::string> is_gone(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return false;
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return true;
    return std::unexpected(fmt::format("{} cannot be looked up: {}", text_of(path), platform::os_error_text(err)));
}

}  // namespace

fs::path delete_records_dir(const fs::path& data_dir) { return data_dir / "meeting-deletes"; }

std::string encode_delete_intent(const DeleteIntent& intent) {
    std::string text = fmt::format("{} {}\n", kFields[0], platform::base64_encode(intent.meeting_id));
    text += fmt::format("{} {}\n", kFields[1],
                        intent.notes_file ? platform::base64_encode(*intent.notes_file) : std::string(kNone));
    text += fmt::format("{} {}\n", kFields[2], platform::base64_encode(intent.moves_last.native()));
    text += fmt::format("{} {}\n", kFields[3], platform::base64_encode(intent.own_notes));
    text += fmt::format("{} {}\n", kFields[4],
                        intent.last_identity ? platform::base64_encode(entry_text(*intent.last_identity)) : std::string(kNone));
    return text;
}

std::optional<DeleteIntent> decode_delete_intent(std::string_view text) {
    std::vector<std::optional<std::string>> values;
    while (!text.empty() && values.size() < kFields.size()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::string_view field = kFields[values.size()];
        if (!line.starts_with(field) || line.substr(field.size(), 1) != " ") return std::nullopt;
        const std::string_view value = line.substr(field.size() + 1);
        if ((field == kFields[1] || field == kFields[4]) && value == kNone) {
            values.emplace_back(std::nullopt);
            continue;
        }
        auto bytes = platform::base64_decode(value, platform::Base64::strict);
        if (!bytes) return std::nullopt;
        values.emplace_back(std::string(bytes->begin(), bytes->end()));
    }
    // The first form went by the row's notes, which it always had; neither
    // earlier form knew the entry it moved last.
    if (values.size() == 3 && values[1]) values.push_back(values[1]);
    if (values.size() == 4) values.emplace_back(std::nullopt);
    if (!text.empty() || values.size() != kFields.size() || !values[0] || !values[3] || !values[2] || values[2]->empty())
        return std::nullopt;
    std::optional<platform::EntryIdentity> identity;
    if (values[4] && !(identity = parse_entry(*values[4]))) return std::nullopt;
    return DeleteIntent{std::move(*values[0]), std::move(values[1]), std::move(*values[3]), fs::path(std::move(*values[2])),
                        identity};
}

std::expected<RunMark, MarkError> record_delete(const fs::path& data_dir, const DeleteIntent& intent) {
    // Looked up by later commands, which may run in another folder.
    DeleteIntent recorded = intent;
    std::error_code ec;
    if (auto absolute = fs::absolute(intent.moves_last, ec); !ec) recorded.moves_last = std::move(absolute);
    // Named by a digest: an id may be any text, of any length.
    return RunMark::create(delete_records_dir(data_dir), platform::sha256_hex(intent.meeting_id),
                           encode_delete_intent(recorded));
}

std::size_t finish_abandoned_deletes(const persistence::Database& db, const fs::path& data_dir) {
    std::size_t deleted = 0;
    std::optional<fs::path> root;  // looked up only when there is a record
    finish_abandoned_marks(delete_records_dir(data_dir), [&](std::string_view, std::string_view contents) -> MarkOutcome {
        const auto intent = decode_delete_intent(contents);
        if (!intent) return std::unexpected(std::string("it is not a meeting delete record"));
        if (!names_below(intent->own_notes))
            return std::unexpected(std::string("the notes file it names is not inside the notes folder"));
        const std::string& id = intent->meeting_id;
        const auto last_gone = is_gone(intent->moves_last);
        if (!last_gone) return std::unexpected(last_gone.error());
        if (!*last_gone) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its delete ended before its files were moved", id);
            return true;
        }
        auto meeting = get_meeting(db, id);
        if (!meeting) return false;
        if (!*meeting) return true;
        // Gone from its place is no proof that the delete moved it: the
        // trash must hold that very item, taken from that place.
        if (!intent->last_identity) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its delete record does not say which item it moved last", id);
            return true;
        }
        const auto trashed = platform::find_in_trash(intent->moves_last, *intent->last_identity);
        if (!trashed)
            return std::unexpected(fmt::format("whether the trash holds {} cannot be told: {}", text_of(intent->moves_last),
                                               trashed.error()));
        if (!*trashed) {
            SV_LOG_INFO(kLog, "Meeting {} stays: {} is gone from its place, but not to the trash", id,
                        text_of(intent->moves_last));
            return true;
        }
        // Given other notes since the delete: the meeting moved on without it.
        if ((*meeting)->notes_file != intent->notes_file) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its notes file changed after its delete ended", id);
            return true;
        }
        // Looked up in the notes folder as it is now: the last item may be
        // gone from a path that no longer leads there (the data directory
        // moved), while the meeting is whole. Both the row's notes and those
        // the delete went by must be gone.
        std::vector<std::string_view> notes{intent->own_notes};
        if (const auto& named = intent->notes_file; named && *named != intent->own_notes && names_below(*named))
            notes.push_back(*named);
        if (!root) root = storage_dir();
        for (const std::string_view relative : notes) {
            const fs::path path = *root / fs::path(std::string(relative));
            const auto gone = is_gone(path);
            if (!gone) return std::unexpected(gone.error());
            if (!*gone) {
                SV_LOG_INFO(kLog, "Meeting {} stays: its notes file {} is still there", id, text_of(path));
                return true;
            }
        }
        // Found anywhere else by its id (its folder renamed since, by hand
        // or by the desktop application), the meeting is whole: the
        // reconciliation would give it those notes again, and its rows,
        // transcript included, must still be there then. A notes folder that
        // cannot be looked through whole cannot tell; the meeting stays then
        // too.
        const auto found = look_up_notes_file_by_id(*root, id);
        if (found.found) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its notes file is at {}", id, text_of(found.found->path));
            return true;
        }
        if (!found.complete) {
            SV_LOG_INFO(kLog, "Meeting {} stays: the notes folder {} could not be looked through whole", id, text_of(*root));
            return true;
        }
        if (!delete_meeting(db, id)) return false;
        ++deleted;
        SV_LOG_INFO(kLog, "Finished deleting meeting {}: its files are in the trash, at {}", id, text_of(**trashed));
        return true;
    });
    return deleted;
}

}  // namespace sorvanta::meetings
