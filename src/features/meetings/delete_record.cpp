#include "features/meetings/delete_record.h"

#include "features/meetings/deletion.h"
#include "features/meetings/file_manager.h"
#include "features/meetings/queries.h"
#include "features/meetings/reconcile.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/trash.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

fs::path delete_records_dir(const fs::path& data_dir) { return data_dir / "meeting-deletes"; }

std::string delete_record_name(std::string_view meeting_id) { return platform::sha256_hex(meeting_id); }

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
    // Looked up by later commands, which may run in another folder, and
    // compared with the trash's record of where it came from: its folder
    // with its links resolved, as the trash records it, so that the proof
    // is found even once a folder on the way is gone.
    DeleteIntent recorded = intent;
    std::error_code ec;
    if (auto absolute = fs::absolute(intent.moves_last, ec); !ec) recorded.moves_last = absolute.lexically_normal();
    if (const fs::path folder = recorded.moves_last.parent_path(); !folder.empty())
        if (auto real = fs::canonical(folder, ec); !ec) recorded.moves_last = real / recorded.moves_last.filename();
    return RunMark::create(delete_records_dir(data_dir), delete_record_name(intent.meeting_id),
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
        auto meeting = get_meeting(db, id);
        if (!meeting) return false;
        if (!*meeting) return true;
        // Only the trash's own record of the very item the delete moved
        // last, taken from that place, proves that the delete went through;
        // a record that does not name the item can prove nothing.
        if (!intent->last_identity) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its delete record does not say which item it moved last", id);
            return true;
        }
        const fs::path& last = intent->moves_last;
        // What a move into the trash stopped between its two steps left
        // there (a placeholder) goes: the delete is gone.
        (void)platform::remove_stopped_moves(last);
        // Still in its place: the delete ended before it moved what goes
        // last, and the trash need not be asked. Only a file with a second
        // name may also be in the trash: a move by a link and an unlink,
        // as earlier versions made where renames take no flags, stopped
        // between the two.
        struct stat at_place {};
        const bool in_place = ::lstat(last.c_str(), &at_place) == 0 &&
                              platform::EntryIdentity{static_cast<std::uint64_t>(at_place.st_dev),
                                                      static_cast<std::uint64_t>(at_place.st_ino)} == *intent->last_identity;
        if (in_place && !(S_ISREG(at_place.st_mode) && at_place.st_nlink > 1)) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its delete ended before its files were moved", id);
            return true;
        }
        const auto trashed = platform::find_in_trash(last, *intent->last_identity);
        if (!trashed) {
            SV_LOG_WARN(kLog,
                        "Meeting {} stays for now: whether its delete moved {} to the trash cannot be told: {}; the next "
                        "meetings command looks again, and `meetings delete {}` deletes it",
                        id, text_of(last), trashed.error(), id);
            return false;
        }
        if (*trashed) {
            // A move half done: the old name of the very file the trash
            // holds goes first, so that the notes are not found again.
            if (in_place && platform::identity_of(last) == intent->last_identity && ::unlink(last.c_str()) != 0 &&
                errno != ENOENT) {
                SV_LOG_WARN(kLog, "Meeting {} stays for now: {}, which the trash holds too, could not be removed: {}", id,
                            text_of(last), platform::os_error_text(errno));
                return false;
            }
            // What sits at the old place now, or elsewhere in the notes
            // folder (a folder made again, a copy a sync tool brought), is
            // not what was moved and does not undo the delete.
            if (!delete_meeting(db, id)) return false;
            ++deleted;
            SV_LOG_INFO(kLog, "Finished deleting meeting {}: its files are in the trash, at {}", id, text_of(**trashed));
            return true;
        }
        if (in_place) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its delete ended before its files were moved", id);
            return true;
        }
        // Moved elsewhere in the notes folder (its folder renamed by hand or
        // by the desktop application): the meeting is whole there.
        if (!root) root = storage_dir();
        const auto found = look_up_notes_file_by_id(*root, id);
        if (found.found) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its notes file is at {}", id, text_of(found.found->path));
            return true;
        }
        // Out of sight: a drive not mounted, a hidden name, a folder that
        // cannot be read. The record waits until the files are back, or
        // until the user deletes the meeting.
        SV_LOG_WARN(kLog,
                    "Meeting {} stays: {}, which its delete was moving to the trash, is gone from its place, but no "
                    "trash holds it and its notes file is not found{}; once its files are back (a drive mounted, a "
                    "folder renamed back) this is settled, and `meetings delete {}` deletes it",
                    id, text_of(last), found.complete ? "" : " (the notes folder could not be looked through whole)", id);
        return false;
    });
    return deleted;
}

}  // namespace sorvanta::meetings
