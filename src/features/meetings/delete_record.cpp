#include "features/meetings/delete_record.h"

#include "features/meetings/deletion.h"
#include "features/meetings/queries.h"
#include "platform/hashes.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

namespace sorvanta::meetings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kLog = "sorvanta::meetings::delete";

// One line per field, in this order; each value base64, so that any byte of
// an id or a path survives.
constexpr std::array<std::string_view, 3> kFields = {"meeting", "notes", "last"};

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
    const std::array<std::string_view, 3> values = {intent.meeting_id, intent.notes_file, intent.moves_last.native()};
    std::string text;
    for (std::size_t i = 0; i < kFields.size(); ++i)
        text += fmt::format("{} {}\n", kFields[i], platform::base64_encode(values[i]));
    return text;
}

std::optional<DeleteIntent> decode_delete_intent(std::string_view text) {
    std::array<std::string, 3> values;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!line.starts_with(kFields[i]) || line.substr(kFields[i].size(), 1) != " ") return std::nullopt;
        auto bytes = platform::base64_decode(line.substr(kFields[i].size() + 1), platform::Base64::strict);
        if (!bytes) return std::nullopt;
        values[i].assign(bytes->begin(), bytes->end());
    }
    if (!text.empty() || values[2].empty()) return std::nullopt;
    return DeleteIntent{std::move(values[0]), std::move(values[1]), fs::path(std::move(values[2]))};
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
    finish_abandoned_marks(delete_records_dir(data_dir), [&](std::string_view, std::string_view contents) -> MarkOutcome {
        const auto intent = decode_delete_intent(contents);
        if (!intent) return std::unexpected(std::string("it is not a meeting delete record"));
        const std::string& id = intent->meeting_id;
        const auto gone = is_gone(intent->moves_last);
        if (!gone) return std::unexpected(gone.error());
        if (!*gone) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its delete ended before its files were moved", id);
            return true;
        }
        auto meeting = get_meeting(db, id);
        if (!meeting) return false;
        if (!*meeting) return true;
        // Given other notes since the delete: the meeting moved on without it.
        if ((*meeting)->notes_file != intent->notes_file) {
            SV_LOG_INFO(kLog, "Meeting {} stays: its notes file changed after its delete ended", id);
            return true;
        }
        if (!delete_meeting(db, id)) return false;
        ++deleted;
        SV_LOG_INFO(kLog, "Finished deleting meeting {}: its files were in the trash", id);
        return true;
    });
    return deleted;
}

}  // namespace sorvanta::meetings
