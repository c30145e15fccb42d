#include "cli/meeting_commands.h"

#include "cli/meeting_import.h"
#include "cli/meeting_output.h"
#include "cli/output.h"
#include "features/meetings/delete_record.h"
#include "features/meetings/deletion.h"
#include "features/meetings/file_manager.h"
#include "features/meetings/import_lock.h"
#include "features/meetings/queries.h"
#include "features/meetings/reconcile.h"
#include "features/meetings/search.h"
#include "features/meetings/tags.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <type_traits>

namespace sorvanta::cli {
namespace {

using Outcome = std::expected<void, CommandError>;

// A temporary file of a notes or transcript write this old is a leftover of
// a killed run.
using persistence::DatabaseError;

// Meeting queries show the database layer's own text.
std::unexpected<CommandError> fail(const DatabaseError& error) { return std::unexpected(CommandError{error.detail}); }
std::unexpected<CommandError> fail(std::string message) { return std::unexpected(CommandError{std::move(message)}); }
std::unexpected<CommandError> not_found(const std::string& id) { return fail(fmt::format("Meeting not found: {}", id)); }

Outcome run_list(const persistence::Database& db, const MeetingsCommand::List& l, OutputFormat format) {
    auto list = meetings::list_meetings(db, l.folder);
    if (!list) return fail(list.error());
    if (l.status) *list = meetings::filter_meetings_by_status(std::move(*list), *l.status);
    if (list->size() > l.limit) list->resize(l.limit);
    print_out(print_meetings(*list, format) + "\n");
    return {};
}

Outcome run_get(const persistence::Database& db, const MeetingsCommand::Get& g, OutputFormat format) {
    auto meeting = meetings::get_meeting(db, g.id);
    if (!meeting) return fail(meeting.error());
    if (!*meeting) return not_found(g.id);
    print_out(print_meeting(**meeting, format) + "\n");
    return {};
}

Outcome run_transcript(const persistence::Database& db, const MeetingsCommand::Transcript& t, OutputFormat format) {
    auto meeting = meetings::get_meeting(db, t.id);
    if (!meeting) return fail(meeting.error());
    if (!*meeting) return not_found(t.id);
    auto segments = meetings::list_meeting_segments(db, t.id);
    if (!segments) return fail(segments.error());
    print_out(print_meeting_transcript(*segments, format) + "\n");
    return {};
}

// The files go to the trash first, then the rows; nothing on standard
// output. Files that exist but cannot be trashed keep the row.
Outcome run_delete(const persistence::Database& db, const MeetingsCommand::Delete& d) {
    auto meeting = meetings::get_meeting(db, d.id);
    if (!meeting) return fail(meeting.error());
    if (!*meeting) return not_found(d.id);
    if (auto deleted = meetings::delete_meeting_and_files(db, **meeting); !deleted)
        return fail(std::move(deleted.error()));
    print_err(fmt::format("Deleted meeting {}\n", d.id));
    return {};
}

// Files and rows are brought in step, every meeting is re-indexed, then the
// search runs. The tag rebuild and the content refresh share what was read
// of each notes file, so that every file is read once.
Outcome run_search(const persistence::Database& db, const MeetingsCommand::Search& s, OutputFormat format) {
    // The reconciliation's scan also removes the stale temporary files (see
    // run_meetings_command).
    if (auto reconciled = meetings::reconcile_meeting_files(db, meetings::kStaleMeetingTempAge); !reconciled)
        return fail(reconciled.error());
    meetings::NotesReads reads;
    if (auto tagged = meetings::rebuild_meeting_tags(db, &reads); !tagged) return fail(tagged.error());
    {
        auto connection = db.acquire();
        if (!connection) return fail(connection.error());
        if (auto queued = (*connection)->execute("INSERT OR IGNORE INTO meeting_content_dirty SELECT id FROM meetings");
            !queued)
            return fail(queued.error());
    }
    meetings::MeetingSearchQuery query;
    query.query = s.query;
    query.offset = 0;
    query.limit = s.limit;
    auto results = meetings::refresh_content_index_and_search(db, query, &reads);
    if (!results) return fail(results.error());
    std::string text = print_meeting_search_results(*results, format);
    if (format == OutputFormat::json) text += '\n';
    print_out(text);
    return {};
}

}  // namespace

void clean_up_after_killed_meeting_runs(const persistence::Database& db, std::optional<std::string_view> deleting) {
    meetings::finish_abandoned_deletes(db, db.data_dir(), deleting);
    meetings::fail_abandoned_imports(db, db.data_dir());
}

std::expected<void, CommandError> run_meetings_command(const MeetingsCommand& command, OutputFormat format) {
    return std::visit(
        [&](const auto& action) -> Outcome {
            using T = std::decay_t<decltype(action)>;
            // The import checks its file before it opens the database.
            if constexpr (std::is_same_v<T, MeetingsCommand::Import>) {
                return run_meeting_import(action, format);
            } else {
                auto database = open_database();
                if (!database) return std::unexpected(database.error());
                const persistence::Database& db = *database;
                // The meeting the user deletes has its earlier delete
                // settled by this one, which says what keeps it.
                std::optional<std::string_view> deleting;
                if constexpr (std::is_same_v<T, MeetingsCommand::Delete>) deleting = action.id;
                clean_up_after_killed_meeting_runs(db, deleting);
                if constexpr (std::is_same_v<T, MeetingsCommand::List>) return run_list(db, action, format);
                else if constexpr (std::is_same_v<T, MeetingsCommand::Get>) return run_get(db, action, format);
                else if constexpr (std::is_same_v<T, MeetingsCommand::Transcript>) return run_transcript(db, action, format);
                else if constexpr (std::is_same_v<T, MeetingsCommand::Delete>) return run_delete(db, action);
                else return run_search(db, action, format);
            }
        },
        command.action);
}

}  // namespace sorvanta::cli
