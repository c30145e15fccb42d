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

#include <algorithm>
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
// Then a "move" line per item moved, in order (path, entry), and the
// "claim" lines added as the delete goes (item, trash, name, info text).
constexpr std::array<std::string_view, 5> kFields = {"meeting", "notes", "last", "own", "entry"};
constexpr std::string_view kMove = "move";
constexpr std::string_view kClaim = "claim";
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
    for (const auto& move : intent.moves)
        text += fmt::format("{} {} {}\n", kMove, platform::base64_encode(move.path.native()),
                            platform::base64_encode(entry_text(move.identity)));
    return text;
}

std::string encode_delete_claim(const DeleteClaim& claim) {
    return fmt::format("{} {} {} {} {}\n", kClaim, claim.move,
                       platform::base64_encode(claim.claim.trash.native()), platform::base64_encode(claim.claim.name),
                       platform::base64_encode(claim.claim.info));
}

namespace {

// The base64 values of a line "<word> <value> <value>...", decoded; none
// when one is not base64 or their count is not `count`.
std::optional<std::vector<std::string>> line_values(std::string_view rest, std::size_t count) {
    std::vector<std::string> values;
    while (values.size() < count) {
        const std::size_t space = rest.find(' ');
        const std::string_view value = rest.substr(0, space);
        auto bytes = platform::base64_decode(value, platform::Base64::strict);
        if (!bytes) return std::nullopt;
        values.emplace_back(bytes->begin(), bytes->end());
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    if (values.size() != count || rest.find(' ') != std::string_view::npos) return std::nullopt;
    return values;
}

}  // namespace

std::optional<DeleteRecord> decode_delete_record(std::string_view text) {
    std::vector<std::optional<std::string>> values;
    // The fields, each on a whole line that starts with its name.
    while (values.size() < kFields.size()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(0, end);
        const std::string_view field = kFields[values.size()];
        if (!line.starts_with(field) || line.substr(field.size(), 1) != " ") break;
        text.remove_prefix(end + 1);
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
    if (values.size() == 3 && text.empty() && values[1]) values.push_back(values[1]);
    if (values.size() == 4 && text.empty()) values.emplace_back(std::nullopt);
    if (values.size() != kFields.size() || !values[0] || !values[3] || !values[2] || values[2]->empty())
        return std::nullopt;
    std::optional<platform::EntryIdentity> identity;
    if (values[4] && !(identity = parse_entry(*values[4]))) return std::nullopt;
    DeleteRecord record{DeleteIntent{std::move(*values[0]), std::move(values[1]), std::move(*values[3]),
                                     fs::path(std::move(*values[2])), identity, {}},
                        {}};
    // The moves, then the claims. A last line cut short is an addition the
    // writer was making when it stopped: what it tells of was not done.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            // Only additions, which are claims, are ever cut short.
            const std::string claim_word = std::string(kClaim) + " ";
            if (record.intent.moves.empty() || !(text.starts_with(claim_word) || claim_word.starts_with(text)))
                return std::nullopt;
            break;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (word == kMove && record.claims.empty()) {
            auto move = line_values(rest, 2);
            if (!move || (*move)[0].empty()) return std::nullopt;
            auto entry = parse_entry((*move)[1]);
            if (!entry) return std::nullopt;
            record.intent.moves.push_back({fs::path(std::move((*move)[0])), *entry});
        } else if (word == kClaim && !record.intent.moves.empty()) {
            const std::size_t space_at = rest.find(' ');
            const std::string_view index = rest.substr(0, space_at);
            std::size_t move = 0;
            const auto [at, error] = std::from_chars(index.data(), index.data() + index.size(), move);
            if (space_at == std::string_view::npos || index.empty() || error != std::errc() ||
                at != index.data() + index.size() || move >= record.intent.moves.size())
                return std::nullopt;
            auto claim = line_values(rest.substr(space_at + 1), 3);
            if (!claim || (*claim)[0].empty() || (*claim)[1].empty()) return std::nullopt;
            record.claims.push_back({move, platform::TrashClaim{fs::path(std::move((*claim)[0])), std::move((*claim)[1]),
                                                                std::move((*claim)[2])}});
        } else {
            return std::nullopt;
        }
    }
    if (!record.intent.moves.empty() &&
        (record.intent.moves.back().path != record.intent.moves_last ||
         record.intent.moves.back().identity != record.intent.last_identity))
        return std::nullopt;
    return record;
}

std::optional<DeleteIntent> decode_delete_intent(std::string_view text) {
    auto record = decode_delete_record(text);
    if (!record) return std::nullopt;
    return std::move(record->intent);
}

std::expected<RunMark, MarkError> record_delete(const fs::path& data_dir, const DeleteIntent& intent) {
    // Looked up by later commands, which may run in another folder, and
    // compared with the trash's record of where it came from: its folder
    // with its links resolved, as the trash records it, so that the proof
    // is found even once a folder on the way is gone.
    const auto resolved = [](const fs::path& path) {
        std::error_code ec;
        fs::path out = path;
        if (auto absolute = fs::absolute(path, ec); !ec) out = absolute.lexically_normal();
        if (const fs::path folder = out.parent_path(); !folder.empty())
            if (auto real = fs::canonical(folder, ec); !ec) out = real / out.filename();
        return out;
    };
    DeleteIntent recorded = intent;
    recorded.moves_last = resolved(intent.moves_last);
    for (auto& move : recorded.moves) move.path = resolved(move.path);
    return RunMark::create(delete_records_dir(data_dir), delete_record_name(intent.meeting_id),
                           encode_delete_intent(recorded));
}

namespace {

// Finishes a delete that had moved part of the meeting when it stopped:
// what it had still to move goes to the trash, each claim written down
// first, then the rows. False (the record stays) when something cannot be
// moved or the rows cannot go now.
bool finish_delete(const persistence::Database& db, const DeleteIntent& intent,
                   const std::vector<std::optional<fs::path>>& moved, const MarkAppend& append) {
    const std::string& id = intent.meeting_id;
    for (std::size_t i = 0; i < intent.moves.size(); ++i) {
        if (moved[i]) continue;
        const fs::path& path = intent.moves[i].path;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;  // nothing left there to move
            SV_LOG_WARN(kLog,
                        "Meeting {} is partly in the trash: {} cannot be looked at: {}; the next meetings command "
                        "finishes its delete",
                        id, text_of(path), platform::os_error_text(errno));
            return false;
        }
        // Files moved one by one are regular files; anything else now at
        // one's place is not the meeting's.
        if (intent.moves.size() > 1 && !S_ISREG(st.st_mode)) continue;
        auto went = platform::move_to_trash(path, [&](const platform::TrashClaim& claim) {
            return append(encode_delete_claim({i, claim}));
        });
        if (!went && platform::identity_of(path)) {
            SV_LOG_WARN(kLog,
                        "Meeting {} is partly in the trash: {} could not be moved there: {}; the next meetings command "
                        "finishes its delete",
                        id, text_of(path), went.error());
            return false;
        }
    }
    if (!delete_meeting(db, id)) return false;
    SV_LOG_INFO(kLog, "Finished deleting meeting {}: its files are in the trash", id);
    return true;
}

}  // namespace

std::size_t finish_abandoned_deletes(const persistence::Database& db, const fs::path& data_dir) {
    std::size_t deleted = 0;
    std::optional<fs::path> root;  // looked up only when there is a record
    finish_abandoned_marks(delete_records_dir(data_dir), [&](std::string_view, std::string_view contents,
                                                             const MarkAppend& append) -> MarkOutcome {
        const auto record = decode_delete_record(contents);
        if (!record) return std::unexpected(std::string("it is not a meeting delete record"));
        const DeleteIntent& intent = record->intent;
        if (!names_below(intent.own_notes))
            return std::unexpected(std::string("the notes file it names is not inside the notes folder"));
        const std::string& id = intent.meeting_id;
        // The claims first: each tells whether its move went through, and
        // an info file made for a move that stopped before its item went
        // names nothing and goes.
        std::vector<std::optional<fs::path>> moved(intent.moves.size());
        for (const auto& claim : record->claims) {
            auto settled = platform::settle_trash_claim(claim.claim);
            if (!settled) {
                SV_LOG_WARN(kLog,
                            "Meeting {} stays for now: whether its delete moved {} to the trash cannot be told: {}; the "
                            "next meetings command looks again, and `meetings delete {}` deletes it",
                            id, text_of(intent.moves[claim.move].path), settled.error(), id);
                return false;
            }
            if (*settled) moved[claim.move] = std::move(*settled);
        }
        auto meeting = get_meeting(db, id);
        if (!meeting) return false;
        if (!*meeting) return true;
        // Part of the meeting is in the trash: the user asked for the
        // delete, and it is finished.
        if (std::any_of(moved.begin(), moved.end(), [](const auto& to) { return to.has_value(); })) {
            if (!finish_delete(db, intent, moved, append)) return false;
            ++deleted;
            return true;
        }
        // Only the trash's own record of the very item the delete moved
        // last, taken from that place, proves that the delete went through;
        // a record that does not name the item can prove nothing.
        if (!intent.last_identity) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its delete record does not say which item it moved last", id);
            return true;
        }
        const fs::path& last = intent.moves_last;
        // Still in its place: the delete ended before it moved what goes
        // last, and the trash need not be asked. Only a file with a second
        // name may also be in the trash: a move by a link and an unlink,
        // as earlier versions made where renames take no flags, stopped
        // between the two.
        struct stat at_place {};
        const bool in_place = ::lstat(last.c_str(), &at_place) == 0 &&
                              platform::EntryIdentity{static_cast<std::uint64_t>(at_place.st_dev),
                                                      static_cast<std::uint64_t>(at_place.st_ino)} == *intent.last_identity;
        if (in_place && !(S_ISREG(at_place.st_mode) && at_place.st_nlink > 1)) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its delete ended before its files were moved", id);
            return true;
        }
        const auto trashed = platform::find_in_trash(last, *intent.last_identity);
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
            if (in_place && platform::identity_of(last) == intent.last_identity && ::unlink(last.c_str()) != 0 &&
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
