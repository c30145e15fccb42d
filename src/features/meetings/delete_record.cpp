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

// Reads "<n>:<n>:...", whole decimal numbers, into `out...`: exactly as
// many as given.
template <typename... Numbers>
bool parse_numbers(std::string_view text, Numbers&... out) {
    bool whole = true;
    std::size_t read = 0;
    const auto next = [&](auto& value) {
        const bool last = ++read == sizeof...(out);
        const std::size_t colon = text.find(':');
        if (!whole || last != (colon == std::string_view::npos)) {
            whole = false;
            return;
        }
        const std::string_view digits = text.substr(0, colon);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        whole = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
        text.remove_prefix(last ? text.size() : colon + 1);
    };
    (next(out), ...);
    return whole;
}

// An entry as "<device>:<inode>".
std::string entry_text(const platform::EntryIdentity& identity) {
    return fmt::format("{}:{}", identity.device, identity.inode);
}
std::optional<platform::EntryIdentity> parse_entry(std::string_view text) {
    platform::EntryIdentity identity;
    if (!parse_numbers(text, identity.device, identity.inode)) return std::nullopt;
    return identity;
}

// What of an entry outlasts a remount, as "<inode>:<type>:<size>:<mtime in ns>".
std::string traits_text(const platform::EntryTraits& traits) {
    return fmt::format("{}:{}:{}:{}", traits.inode, traits.type, traits.size, traits.mtime_ns);
}
std::optional<platform::EntryTraits> parse_traits(std::string_view text) {
    platform::EntryTraits traits;
    if (!parse_numbers(text, traits.inode, traits.type, traits.size, traits.mtime_ns)) return std::nullopt;
    return traits;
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
    for (const auto& move : intent.moves) {
        text += fmt::format("{} {} {}", kMove, platform::base64_encode(move.path.native()),
                            platform::base64_encode(entry_text(move.identity)));
        if (move.traits) text += " " + platform::base64_encode(traits_text(*move.traits));
        text += "\n";
    }
    return text;
}

std::string encode_delete_claim(const DeleteClaim& claim) {
    std::string text = fmt::format("{} {} {} {} {} {}", kClaim, claim.move,
                                   platform::base64_encode(claim.claim.trash.native()),
                                   platform::base64_encode(claim.claim.name), platform::base64_encode(claim.claim.info),
                                   platform::base64_encode(entry_text(claim.claim.item)));
    if (claim.claim.traits) text += " " + platform::base64_encode(traits_text(*claim.claim.traits));
    return text + "\n";
}

namespace {

// The base64 values of a line "<word> <value> <value>...", decoded; none
// when one is not base64 or there are more than `most` or fewer than
// `fewest` (default: `most`).
std::optional<std::vector<std::string>> line_values(std::string_view rest, std::size_t most,
                                                    std::optional<std::size_t> fewest = std::nullopt) {
    std::vector<std::string> values;
    for (;;) {
        const std::size_t space = rest.find(' ');
        auto bytes = platform::base64_decode(rest.substr(0, space), platform::Base64::strict);
        if (!bytes || values.size() == most) return std::nullopt;
        values.emplace_back(bytes->begin(), bytes->end());
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    if (values.size() < fewest.value_or(most)) return std::nullopt;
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
            auto move = line_values(rest, 3, 2);
            if (!move || (*move)[0].empty()) return std::nullopt;
            auto entry = parse_entry((*move)[1]);
            if (!entry) return std::nullopt;
            std::optional<platform::EntryTraits> traits;
            if (move->size() == 3 && !(traits = parse_traits((*move)[2]))) return std::nullopt;
            record.intent.moves.push_back({fs::path(std::move((*move)[0])), *entry, traits});
        } else if (word == kClaim && !record.intent.moves.empty()) {
            const std::size_t space_at = rest.find(' ');
            const std::string_view index = rest.substr(0, space_at);
            std::size_t move = 0;
            const auto [at, error] = std::from_chars(index.data(), index.data() + index.size(), move);
            if (space_at == std::string_view::npos || index.empty() || error != std::errc() ||
                at != index.data() + index.size() || move >= record.intent.moves.size())
                return std::nullopt;
            // Claims of the form before the item's own entry was written
            // down name the item as it was planned.
            auto claim = line_values(rest.substr(space_at + 1), 5, 3);
            if (!claim || (*claim)[0].empty() || (*claim)[1].empty()) return std::nullopt;
            auto item = claim->size() >= 4 ? parse_entry((*claim)[3]) : record.intent.moves[move].identity;
            if (!item) return std::nullopt;
            std::optional<platform::EntryTraits> traits;
            if (claim->size() == 5 && !(traits = parse_traits((*claim)[4]))) return std::nullopt;
            record.claims.push_back({move, platform::TrashClaim{fs::path(std::move((*claim)[0])), std::move((*claim)[1]),
                                                                std::move((*claim)[2]), *item, traits}});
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

// Why a record cannot be settled now; it stays for a later command.
struct Pending {
    enum class Kind {
        cannot_tell,     // whether an item went to the trash cannot be told (the trash cannot be looked at)
        partly_trashed,  // part of the meeting is in the trash, and `path` cannot follow it now
        out_of_sight,    // an earlier form's record: the item is gone from its place, and no trash holds it
        database,        // the rows cannot be read or removed now
    };
    Kind kind;
    fs::path path;       // the item concerned
    std::string reason;  // the trash's or the system's words (out_of_sight: a note on the look for the notes)
};
// What settling a record came to: its delete finished (the rows gone by
// it, or gone already) or its meeting staying; the record goes either way.
enum class Settled { deleted, no_rows, stays };
using SettleOutcome = std::expected<Settled, Pending>;

// The rows of a meeting whose files are in the trash could not be removed.
Pending rows_kept(const persistence::DatabaseError& error) {
    return Pending{Pending::Kind::database, {},
                   error.detail + "; the meeting's files are in the trash, and the next meetings command removes its rows"};
}

// Whether `path` leads to the entry that `identity` and `traits` record
// (the very entry, or the same after a remount).
bool is_entry(const fs::path& path, const platform::EntryIdentity& identity,
              const std::optional<platform::EntryTraits>& traits) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && platform::same_entry(st, identity, traits);
}

// Whether `entry` holds the meeting `id`: a file whose front matter carries
// its id (its notes, its transcript), or a folder holding its notes. This
// is what outlasts a save by rename and a mount that gives new inode
// numbers.
bool holds_meeting(const fs::path& entry, std::string_view id) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        const auto front = read_notes_front_matter(entry);
        return front && front->id == id;
    }
    return S_ISDIR(st.st_mode) && find_notes_file_by_id(entry, id).has_value();
}

// What each move of the record came to: the trash entry that holds its
// item, proven by a claim of the record; none where no claim proves one.
// A claim whose item is still in its place did not move it (one entry has
// one place), whatever is in the trash's files: its info file goes where
// the trash lets it. Another entry under a claimed name, beside the move's
// own info file, is the item when it holds the meeting; what cannot be
// told waits, every file and info file kept. Each claim of a move but its
// last was given up before the next was written (its name taken, or the
// item refused there), so only the last can have taken the item: what an
// earlier one cannot tell (another's info file, unreadable) stops nothing.
std::expected<std::vector<std::optional<fs::path>>, Pending> settle_claims(const DeleteRecord& record) {
    const auto& moves = record.intent.moves;
    const std::string& id = record.intent.meeting_id;
    std::vector<std::optional<fs::path>> moved(moves.size());
    std::vector<std::optional<Pending>> untold(moves.size());
    for (std::size_t k = 0; k < record.claims.size(); ++k) {
        const auto& [move, claim] = record.claims[k];
        if (moved[move]) continue;
        const bool given_up = std::any_of(record.claims.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                          record.claims.end(), [&](const DeleteClaim& later) { return later.move == move; });
        const fs::path& path = moves[move].path;
        if (is_entry(path, claim.item, claim.traits)) {
            (void)platform::withdraw_trash_claim(claim);
            continue;
        }
        auto settled = platform::settle_trash_claim(claim);
        if (!settled) {
            if (given_up) {
                SV_LOG_INFO(kLog, "A claim meeting {}'s delete gave up cannot be looked at: {}", id, settled.error());
                continue;
            }
            untold[move] = Pending{Pending::Kind::cannot_tell, path, std::move(settled.error())};
            continue;
        }
        switch (settled->kind) {
            case platform::ClaimOutcome::Kind::not_moved: break;
            case platform::ClaimOutcome::Kind::moved: moved[move] = std::move(settled->entry); break;
            case platform::ClaimOutcome::Kind::other_entry:
                if (holds_meeting(settled->entry, id)) {
                    moved[move] = std::move(settled->entry);
                } else if (given_up) {
                    // The move went on to another name: its own info file
                    // here names nothing of it.
                    (void)platform::withdraw_trash_claim(claim);
                } else {
                    untold[move] = Pending{Pending::Kind::cannot_tell, path,
                                           fmt::format("the trash holds {} under the name it claimed, which is not known "
                                                       "as the meeting's; it and its info file stay as they are",
                                                       text_of(settled->entry))};
                }
                break;
        }
    }
    for (std::size_t i = 0; i < moves.size(); ++i)
        if (untold[i] && !moved[i]) return std::unexpected(std::move(*untold[i]));
    return moved;
}

// Whether what is at the place of the record's item `i` now (`st`) is still
// the meeting's own: the entry the record names, as planned or as claimed
// (also after a remount), or, for files moved one by one, a file whose
// front matter carries the meeting's id (its notes or transcript saved
// anew).
bool still_own(const DeleteRecord& record, std::size_t i, const fs::path& path, const struct stat& st) {
    const DeleteMove& move = record.intent.moves[i];
    if (platform::same_entry(st, move.identity, move.traits)) return true;
    for (const auto& claim : record.claims)
        if (claim.move == i && platform::same_entry(st, claim.claim.item, claim.claim.traits)) return true;
    if (!S_ISREG(st.st_mode)) return false;
    const auto front = read_notes_front_matter(path);
    return front && front->id == record.intent.meeting_id;
}

// Where the meeting's notes are now when their recorded place holds none
// of its own (the folder renamed after the stop, by hand or by the desktop
// application): found by the meeting's id, as the delete itself finds
// them. None when they are nowhere in the notes folder; the pending reason
// when it cannot be looked through whole.
std::expected<std::optional<fs::path>, Pending> notes_moved_elsewhere(const DeleteRecord& record, const fs::path& place,
                                                                      std::optional<fs::path>& root) {
    if (!root) root = storage_dir();
    const auto found = look_up_notes_file_by_id(*root, record.intent.meeting_id);
    if (found.found) return found.found->path;
    if (!found.complete)
        return std::unexpected(Pending{Pending::Kind::partly_trashed, place,
                                       "it is not in its place, and the notes folder could not be looked through whole "
                                       "for it"});
    return std::nullopt;
}

// Finishes a delete that had moved part of the meeting when it stopped:
// what it had still to move goes to the trash, each claim written down
// first, then the rows. Only the meeting's own files go: whatever else
// has come to sit at one of its places stays there. The notes, which go
// last, are looked for by the meeting's id when their place holds none of
// its own, so that the rows never go while they stay in the notes folder.
SettleOutcome finish_delete(const persistence::Database& db, const DeleteRecord& record,
                            const std::vector<std::optional<fs::path>>& moved, const MarkAppend& append,
                            std::optional<fs::path>& root) {
    const DeleteIntent& intent = record.intent;
    for (std::size_t i = 0; i < intent.moves.size(); ++i) {
        if (moved[i]) continue;
        fs::path path = intent.moves[i].path;
        const bool notes = i + 1 == intent.moves.size() && intent.moves.size() > 1;
        struct stat st {};
        bool own = false;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return std::unexpected(Pending{Pending::Kind::partly_trashed, path,
                                               fmt::format("it cannot be looked at: {}", platform::os_error_text(errno))});
        } else if (intent.moves.size() > 1 && !S_ISREG(st.st_mode)) {
            // Files moved one by one are regular files.
        } else if (still_own(record, i, path, st)) {
            own = true;
        } else {
            SV_LOG_INFO(kLog, "{} stays: it is no longer meeting {}'s file", text_of(path), intent.meeting_id);
        }
        if (!own && notes) {
            auto elsewhere = notes_moved_elsewhere(record, path, root);
            if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
            if (*elsewhere) {
                path = std::move(**elsewhere);
                own = true;
            }
        }
        if (!own) continue;  // nothing of the meeting's left there to move
        auto went = platform::move_to_trash(path, [&](const platform::TrashClaim& claim) {
            return append(encode_delete_claim({i, claim}));
        });
        if (!went && platform::identity_of(path))
            return std::unexpected(Pending{Pending::Kind::partly_trashed, path, std::move(went.error())});
    }
    if (auto deleted = delete_meeting(db, intent.meeting_id); !deleted) return std::unexpected(rows_kept(deleted.error()));
    SV_LOG_INFO(kLog, "Finished deleting meeting {}: its files are in the trash", intent.meeting_id);
    return Settled::deleted;
}

// A record without a claim that proves anything: only the trash's own
// record of the very item the delete moved last, taken from that place,
// proves that the delete went through (records of earlier forms have no
// claims); a record that does not name the item can prove nothing.
SettleOutcome settle_unclaimed(const persistence::Database& db, const DeleteRecord& record,
                               std::optional<fs::path>& root) {
    const DeleteIntent& intent = record.intent;
    const std::string& id = intent.meeting_id;
    if (!intent.last_identity) {
        SV_LOG_INFO(kLog, "Meeting {} stays: its delete record does not say which item it moved last", id);
        return Settled::stays;
    }
    const fs::path& last = intent.moves_last;
    // Still in its place, as planned or as claimed: the delete ended before
    // it moved what goes last, and the trash need not be asked. Only a file
    // with a second name may also be in the trash: a move by a link and an
    // unlink, as earlier versions made where renames take no flags,
    // stopped between the two.
    struct stat at_place {};
    bool in_place = false, claimed_in_place = false;
    if (::lstat(last.c_str(), &at_place) == 0) {
        const auto traits = intent.moves.empty() ? std::nullopt : intent.moves.back().traits;
        in_place = platform::same_entry(at_place, *intent.last_identity, traits);
        for (const auto& claim : record.claims)
            claimed_in_place |= claim.move + 1 == intent.moves.size() &&
                                platform::same_entry(at_place, claim.claim.item, claim.claim.traits);
    }
    if (claimed_in_place || (in_place && !(S_ISREG(at_place.st_mode) && at_place.st_nlink > 1))) {
        SV_LOG_INFO(kLog, "Meeting {} stays: its delete ended before its files were moved", id);
        return Settled::stays;
    }
    const auto trashed = platform::find_in_trash(last, *intent.last_identity);
    if (!trashed) return std::unexpected(Pending{Pending::Kind::cannot_tell, last, trashed.error()});
    if (*trashed) {
        // A move half done: the old name of the very file the trash
        // holds goes first, so that the notes are not found again.
        if (in_place && platform::identity_of(last) == intent.last_identity && ::unlink(last.c_str()) != 0 &&
            errno != ENOENT)
            return std::unexpected(Pending{Pending::Kind::partly_trashed, last,
                                           fmt::format("the trash holds it too, and it could not be removed: {}",
                                                       platform::os_error_text(errno))});
        // What sits at the old place now, or elsewhere in the notes
        // folder (a folder made again, a copy a sync tool brought), is
        // not what was moved and does not undo the delete.
        if (auto deleted = delete_meeting(db, id); !deleted) return std::unexpected(rows_kept(deleted.error()));
        SV_LOG_INFO(kLog, "Finished deleting meeting {}: its files are in the trash, at {}", id, text_of(**trashed));
        return Settled::deleted;
    }
    if (in_place) {
        SV_LOG_INFO(kLog, "Meeting {} stays: its delete ended before its files were moved", id);
        return Settled::stays;
    }
    // Moved elsewhere in the notes folder (its folder renamed by hand or
    // by the desktop application): the meeting is whole there.
    if (!root) root = storage_dir();
    const auto found = look_up_notes_file_by_id(*root, id);
    if (found.found) {
        SV_LOG_INFO(kLog, "Meeting {} stays: its notes file is at {}", id, text_of(found.found->path));
        return Settled::stays;
    }
    // Out of sight: a drive not mounted, a hidden name, a folder that
    // cannot be read. The record waits until the files are back, or
    // until the user deletes the meeting.
    return std::unexpected(Pending{Pending::Kind::out_of_sight, last,
                                   found.complete ? "" : " (the notes folder could not be looked through whole)"});
}

// Settles one record whose delete is gone, as the header says.
SettleOutcome settle_record(const persistence::Database& db, const DeleteRecord& record, const MarkAppend& append,
                            std::optional<fs::path>& root) {
    // The claims first: each tells whether its move went through, and an
    // info file made for a move that stopped before its item went names
    // nothing and goes.
    auto moved = settle_claims(record);
    if (!moved) return std::unexpected(std::move(moved.error()));
    auto meeting = get_meeting(db, record.intent.meeting_id);
    if (!meeting) return std::unexpected(Pending{Pending::Kind::database, {}, meeting.error().detail});
    if (!*meeting) return Settled::no_rows;
    // Part of the meeting is in the trash: the user asked for the delete,
    // and it is finished.
    if (std::any_of(moved->begin(), moved->end(), [](const auto& to) { return to.has_value(); }))
        return finish_delete(db, record, *moved, append, root);
    return settle_unclaimed(db, record, root);
}

// The record's text read back, or why it is no record of a delete.
std::expected<DeleteRecord, std::string> read_record(std::string_view contents) {
    auto record = decode_delete_record(contents);
    if (!record) return std::unexpected(std::string("it is not a meeting delete record"));
    if (!names_below(record->intent.own_notes))
        return std::unexpected(std::string("the notes file it names is not inside the notes folder"));
    return std::move(*record);
}

// "folder" for a meeting's folder moved whole, "file" for its files one by one.
std::string_view moved_kind(const DeleteIntent& intent) { return intent.moves.size() > 1 ? "file" : "folder"; }

}  // namespace

std::size_t finish_abandoned_deletes(const persistence::Database& db, const fs::path& data_dir,
                                     std::optional<std::string_view> left_to_its_delete) {
    std::size_t deleted = 0;
    std::optional<fs::path> root;  // looked up only when there is a record
    const std::string skipped = left_to_its_delete ? delete_record_name(*left_to_its_delete) : std::string();
    finish_abandoned_marks(delete_records_dir(data_dir), [&](std::string_view name, std::string_view contents,
                                                             const MarkAppend& append) -> MarkOutcome {
        if (left_to_its_delete && name == skipped) return false;
        auto record = read_record(contents);
        if (!record) return std::unexpected(std::move(record.error()));
        const std::string& id = record->intent.meeting_id;
        const SettleOutcome outcome = settle_record(db, *record, append, root);
        if (outcome) {
            deleted += *outcome == Settled::deleted ? 1 : 0;
            return true;
        }
        const Pending& pending = outcome.error();
        switch (pending.kind) {
            case Pending::Kind::cannot_tell:
                SV_LOG_WARN(kLog,
                            "Meeting {} stays for now: whether its delete moved {} to the trash cannot be told: {}; the "
                            "next meetings command looks again",
                            id, text_of(pending.path), pending.reason);
                break;
            case Pending::Kind::partly_trashed:
                SV_LOG_WARN(kLog,
                            "Meeting {} is partly in the trash: {} could not be moved there: {}; the next meetings "
                            "command finishes its delete",
                            id, text_of(pending.path), pending.reason);
                break;
            case Pending::Kind::out_of_sight:
                SV_LOG_WARN(kLog,
                            "Meeting {} stays: {}, which its delete was moving to the trash, is gone from its place, but "
                            "no trash holds it and its notes file is not found{}; once its files are back (a drive "
                            "mounted, a folder renamed back) this is settled, and `meetings delete {}` deletes it",
                            id, text_of(pending.path), pending.reason, id);
                break;
            case Pending::Kind::database: break;  // the next command tries again
        }
        return false;
    });
    return deleted;
}

std::expected<EarlierDelete, std::string> settle_earlier_delete(const persistence::Database& db,
                                                                std::string_view meeting_id) {
    std::optional<fs::path> root;
    std::expected<EarlierDelete, std::string> result = EarlierDelete::none;
    auto settled = finish_abandoned_mark(
        delete_records_dir(db.data_dir()), delete_record_name(meeting_id),
        [&](std::string_view, std::string_view contents, const MarkAppend& append) -> MarkOutcome {
            auto record = read_record(contents);
            if (!record) return std::unexpected(std::move(record.error()));
            const SettleOutcome outcome = settle_record(db, *record, append, root);
            if (outcome) {
                if (*outcome != Settled::stays) result = EarlierDelete::finished;
                return true;
            }
            const Pending& pending = outcome.error();
            const std::string_view what = moved_kind(record->intent);
            switch (pending.kind) {
                case Pending::Kind::out_of_sight:
                    // Nothing of the meeting is known to be in the trash:
                    // this delete takes the record's place.
                    return std::unexpected(fmt::format("a new delete of meeting {} takes its place", meeting_id));
                case Pending::Kind::cannot_tell:
                    result = std::unexpected(fmt::format(
                        "Failed to trash meeting {} {}: whether an earlier delete of the meeting moved it to the trash "
                        "cannot be told: {}; the meeting is kept: run the delete again once that is mended",
                        what, text_of(pending.path), pending.reason));
                    break;
                case Pending::Kind::partly_trashed:
                    result = std::unexpected(fmt::format(
                        "Failed to trash meeting {} {}: {}; the meeting's other files are in the trash already, and "
                        "the next meetings command finishes the delete once the trash can take it",
                        what, text_of(pending.path), pending.reason));
                    break;
                case Pending::Kind::database: result = std::unexpected(pending.reason); break;
            }
            return false;
        });
    if (!settled) {
        if (settled.error().kind == MarkError::Kind::running)
            return std::unexpected(fmt::format("Another delete of meeting {} is running", meeting_id));
        return std::unexpected(settled.error().message + "; the meeting is kept: run the delete again once that is mended");
    }
    return result;
}

}  // namespace sorvanta::meetings
