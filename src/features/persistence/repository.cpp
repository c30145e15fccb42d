/*
 * Builds the SQL that gets, lists, searches and counts transcriptions, and runs it through
 * TranscriptionRepository. Each builder joins a select list, the tables, the filter conditions, an
 * order and paging into a BuiltQuery whose params follow the order of the `?` placeholders in its
 * SQL. bind_values turns those params into SqlParams at run time. Full records are read through
 * TranscriptionRow::from_row and map_transcription_rows, while summaries and ids read only a few
 * columns. save_transcription upserts a single record, and two helpers at the end derive and
 * relativise recording file paths.
 */
#include "features/persistence/repository.h"

#include "features/persistence/search_rank.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <ctime>

namespace sorvanta::persistence {
namespace {

constexpr const char* kLog = "sorvanta::persistence::repository";

// The select list of the get, list and search statements, with the alias of
// `transcription_index` in place of "{0}". The computed columns read only the
// newest row of each metrics table through its transcription index.
constexpr const char* kSelectList =
    "SELECT {0}.id, {0}.created_at, {0}.updated_at, {0}.status, {0}.duration_s, {0}.speech_duration_s, {0}.title,\n"
    "{0}.text_preview, {0}.full_text, {0}.raw_text, {0}.applied_shortcuts, {0}.pre_style_text, "
    "{0}.dictation_style_metadata, {0}.romanized_text, {0}.tags, {0}.recording_path, {0}.voice_recording_path,\n"
    "{0}.provider, {0}.model, {0}.language,\n"
    "(SELECT COUNT(*) FROM skill_results sr WHERE sr.transcription_id = {0}.id) as skill_result_count,\n"
    "(SELECT plm.latency_ms FROM pipeline_latency_metrics plm WHERE plm.transcription_id = {0}.id "
    "ORDER BY plm.id DESC LIMIT 1) as pipeline_latency_ms,\n"
    "(SELECT pm.latency_ms FROM provider_metrics pm WHERE pm.transcription_id = {0}.id "
    "AND pm.operation_type = 'transcription' ORDER BY pm.id DESC LIMIT 1) as provider_latency_ms,\n"
    "(SELECT plm.style_latency_ms FROM pipeline_latency_metrics plm WHERE plm.transcription_id = {0}.id "
    "ORDER BY plm.id DESC LIMIT 1) as style_latency_ms,\n"
    "{0}.version_count,\n"
    "(SELECT tv.id FROM transcription_versions tv WHERE tv.transcription_id = {0}.id "
    "ORDER BY tv.version_number DESC LIMIT 1) as active_version_id,\n"
    "{0}.error_message,\n{0}.error_at,\n{0}.source,\n{0}.source_notes,\n{0}.group_id,\n"
    "dg.name as group_name,\n{0}.list_id,\ndl.name as list_name,\n{0}.input_device,\n{0}.is_fallback\n";

// Every {0} becomes the alias, so "t" gives "t.id, t.created_at, ...". The format string is
// checked at run time.
std::string select_list(std::string_view alias) { return fmt::format(fmt::runtime(kSelectList), alias); }

// What a row's line in a text list or search shows, with the text cut to
// the number of bytes bound first. A text is cut as bytes (SQLite's
// characters end at a NUL and may run long in ill-formed UTF-8). Any other
// kind of value comes whole, for the reader to refuse as it refuses it in a
// full record.
std::string summary_select_list(std::string_view alias) {
    // The single `?` here binds the byte limit, which the summary builders push before any other
    // value. With a limit of 100, a text column yields its first 100 bytes cast back to text, and
    // that cut can fall inside a multi-byte character.
    return fmt::format("SELECT {0}.id, {0}.created_at, {0}.status,\n"
                       "CASE typeof({0}.full_text) WHEN 'text' THEN CAST(substr(CAST({0}.full_text AS BLOB), 1, ?) AS TEXT) "
                       "ELSE {0}.full_text END AS full_text\n",
                       alias);
}

std::string from_and_joins(std::string_view alias, bool search) {
    std::string out = fmt::format("FROM transcription_index {}\n", alias);
    // Only a search joins the full-text table, matched by rowid.
    if (search) out += fmt::format("JOIN transcription_fts f ON {}.rowid = f.rowid\n", alias);
    // These are LEFT JOINs, so a row with no group or list still appears, with a NULL name.
    out += fmt::format("LEFT JOIN dictation_groups dg ON dg.id = {}.group_id\n", alias);
    out += fmt::format("LEFT JOIN dictation_lists dl ON dl.id = {}.list_id\n", alias);
    return out;
}

const char* direction(const std::optional<std::string>& sort_direction) {
    // Anything but exactly "asc", including "ASC" or no value, sorts descending.
    return sort_direction && *sort_direction == "asc" ? "ASC" : "DESC";
}

// The filters shared by list, search and count, in their fixed order, with
// the values they bind.
struct Filters {
    std::optional<TranscriptionStatus> status;
    std::optional<std::string> source;
    std::optional<std::string> group_id;
    std::optional<bool> has_group;
    std::optional<std::string> list_id;
    std::vector<TranscriptionStatus> exclude_statuses;
    std::optional<bool> has_text;

    // Each condition pushes its values at the moment it pushes its text. This keeps the nth `?` of
    // the WHERE clause paired with the nth value, so a condition and its values must move
    // together.
    void append(std::string_view alias, std::vector<std::string>& conditions, BuiltQuery& built) const {
        auto column = [&](std::string_view name) { return qualified_column(alias, name); };
        if (status) {
            conditions.push_back(column("status") + " = ?");
            built.params.emplace_back(std::string(as_str(*status)));
        }
        if (source) {
            conditions.push_back(column("source") + " = ?");
            built.params.emplace_back(*source);
        }
        if (group_id) {
            conditions.push_back(column("group_id") + " = ?");
            built.params.emplace_back(*group_id);
        }
        // This condition binds no value.
        if (has_group) conditions.push_back(column("group_id") + (*has_group ? " IS NOT NULL" : " IS NULL"));
        if (list_id) {
            conditions.push_back(column("list_id") + " = ?");
            built.params.emplace_back(*list_id);
        }
        // Produces "status NOT IN (?, ?)" only when there are exclusions, binding one value per
        // excluded status.
        if (auto clause = status_not_in_clause(alias, exclude_statuses.size())) {
            conditions.push_back(std::move(*clause));
            for (auto s : exclude_statuses) built.params.emplace_back(std::string(as_str(s)));
        }
        if (has_text) conditions.push_back(empty_text_clause(alias, *has_text));
        // Appended on every call, so rows whose source is 'conversation' never appear in lists,
        // searches or counts. COALESCE keeps rows with a NULL source, because a comparison with
        // NULL would drop them.
        conditions.push_back(fmt::format("COALESCE({}, '') != 'conversation'", column("source")));
    }
};

// The source is converted to its stored text, and absent exclusions become an empty list.
Filters filters_of(const TranscriptionQuery& q) {
    return Filters{q.status,   q.source ? std::optional<std::string>(q.source->to_text()) : std::nullopt,
                   q.group_id, q.has_group,
                   q.list_id,  q.exclude_statuses.value_or(std::vector<TranscriptionStatus>{}),
                   q.has_text};
}

// The string_views point into query.params, so the query must outlive the returned values while
// they are bound.
std::vector<SqlParam> bind_values(const BuiltQuery& query) {
    std::vector<SqlParam> params;
    params.reserve(query.params.size());
    for (const auto& p : query.params) {
        if (const auto* number = std::get_if<std::int64_t>(&p)) params.emplace_back(*number);
        else params.emplace_back(std::string_view(std::get<std::string>(p)));
    }
    return params;
}

}  // namespace

std::string qualified_column(std::string_view alias, std::string_view column) {
    // The empty alias is used by the count query, whose table has no alias.
    if (alias.empty()) return std::string(column);
    return fmt::format("{}.{}", alias, column);
}

std::optional<std::string> status_not_in_clause(std::string_view alias, std::size_t count) {
    if (count == 0) return std::nullopt;
    std::string places;
    // For example, a count of 3 gives "?, ?, ?".
    for (std::size_t i = 0; i < count; ++i) places += i == 0 ? "?" : ", ?";
    return fmt::format("{} NOT IN ({})", qualified_column(alias, "status"), places);
}

std::string empty_text_clause(std::string_view alias, bool has_text) {
    auto status = qualified_column(alias, "status");
    auto text = qualified_column(alias, "full_text");
    // With has_text true, every non-complete row is kept, plus complete rows whose text is not
    // blank. With false, only complete rows whose text is NULL or blank are kept. TRIM strips
    // spaces only.
    if (has_text) return fmt::format("({} != 'complete' OR TRIM(COALESCE({}, '')) != '')", status, text);
    return fmt::format("({} = 'complete' AND TRIM(COALESCE({}, '')) = '')", status, text);
}

namespace {

// The list statement with the select list and tables given: `start` binds
// its own values before the filters' (`start_params`).
BuiltQuery list_statement(const TranscriptionQuery& query, std::string start, BuiltQuery built = {}) {
    std::vector<std::string> conditions;
    // Filter values are pushed after any values already in `built`, which matches their
    // placeholders following those of `start`.
    filters_of(query).append("t", conditions, built);
    // Any sort_by other than "created_at" sorts by updated_at.
    const char* sort_column = query.sort_by && *query.sort_by == "created_at" ? "t.created_at" : "t.updated_at";
    // With a status filter, failed rows come first, then cancelled rows, then the rest. Without
    // one, only failed rows are lifted to the top. Within each group the chosen column decides the
    // order.
    std::string order = query.status
        ? fmt::format("ORDER BY CASE WHEN t.status = 'failed' THEN 0 WHEN t.status = 'cancelled' THEN 1 ELSE 2 END, {} {}",
                      sort_column, direction(query.sort_direction))
        : fmt::format("ORDER BY CASE WHEN t.status = 'failed' THEN 0 ELSE 1 END, {} {}", sort_column,
                      direction(query.sort_direction));
    built.sql = fmt::format("{}WHERE {}\n{}\nLIMIT ? OFFSET ?", start, platform::join(conditions, " AND "), order);
    // Limit and offset default to 50 and 0, and are bound last to match the trailing LIMIT ?
    // OFFSET ?.
    built.params.emplace_back(static_cast<std::int64_t>(query.limit.value_or(50)));
    built.params.emplace_back(static_cast<std::int64_t>(query.offset.value_or(0)));
    return built;
}

}  // namespace

BuiltQuery build_list_query(const TranscriptionQuery& query) {
    return list_statement(query, select_list("t") + from_and_joins("t", false));
}

BuiltQuery build_list_summary_query(const TranscriptionQuery& query, std::size_t text_bytes) {
    BuiltQuery built;
    // The byte limit goes first because its placeholder sits in the select list, ahead of the
    // WHERE clause.
    built.params.emplace_back(static_cast<std::int64_t>(text_bytes));
    // Only the main table is used here, since the summary columns need no group or list names.
    return list_statement(query, summary_select_list("t") + "FROM transcription_index t\n", std::move(built));
}

BuiltQuery build_list_ids_query(const TranscriptionQuery& query) {
    return list_statement(query, "SELECT t.id\nFROM transcription_index t\n");
}

namespace {

// The search statement with the select list and tables given (the full-text
// table joined as `f`): `start` binds its own values before the phrase's.
BuiltQuery search_statement(const TranscriptionSearch& search, std::string start, BuiltQuery built = {}) {
    // One quoted phrase whose last word is a prefix: the user's text is never
    // read as full-text query syntax.
    std::string phrase = "\"";
    // Every double quote is doubled, so the text stays inside one phrase. For example, say "hi
    // becomes "say ""hi"*.
    for (char c : search.text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += "\"*";
    // The MATCH condition is first, so the phrase is the first value after those of `start`.
    std::vector<std::string> conditions{"transcription_fts MATCH ?"};
    built.params.emplace_back(std::move(phrase));
    // TranscriptionSearch already holds the source as text and the exclusions as a plain list.
    Filters{search.status,    search.source,           search.group_id, search.has_group,
            search.list_id,   search.exclude_statuses, search.has_text}
        .append("i", conditions, built);
    std::string order = "ORDER BY CASE WHEN i.status = 'failed' THEN 0 ELSE 1 END, ";
    // Any other sort_by value, or none, orders by the rank function over the full-text table after
    // the failed-first rule.
    if (search.sort_by && (*search.sort_by == "created_at" || *search.sort_by == "updated_at"))
        order += fmt::format("i.{} {}", *search.sort_by, direction(search.sort_direction));
    else
        order += fmt::format("{}(transcription_fts)", kSearchRankFunction);
    built.sql = fmt::format("{}WHERE {}\n{}\nLIMIT ? OFFSET ?", start, platform::join(conditions, " AND "), order);
    built.params.emplace_back(static_cast<std::int64_t>(search.limit));
    built.params.emplace_back(static_cast<std::int64_t>(search.offset));
    return built;
}

// The search's tables without the joins that only name a row's group and
// list: each row matches at most one of either, so they add no rows.
constexpr const char* kSearchTables =
    "FROM transcription_index i\nJOIN transcription_fts f ON i.rowid = f.rowid\n";

}  // namespace

BuiltQuery build_search_query(const TranscriptionSearch& search) {
    // Full records need the group and list names, so this search keeps those joins.
    return search_statement(search, select_list("i") + from_and_joins("i", true));
}

BuiltQuery build_search_summary_query(const TranscriptionSearch& search, std::size_t text_bytes) {
    BuiltQuery built;
    built.params.emplace_back(static_cast<std::int64_t>(text_bytes));
    return search_statement(search, summary_select_list("i") + kSearchTables, std::move(built));
}

BuiltQuery build_search_ids_query(const TranscriptionSearch& search) {
    return search_statement(search, std::string("SELECT i.id\n") + kSearchTables);
}

// Counting uses only the filters, with unqualified columns, and has no order or paging.
BuiltQuery build_count_query(const TranscriptionQuery& query) {
    BuiltQuery built;
    std::vector<std::string> conditions;
    filters_of(query).append("", conditions, built);
    built.sql = fmt::format("SELECT COUNT(*) FROM transcription_index WHERE {}", platform::join(conditions, " AND "));
    return built;
}

std::expected<void, DatabaseError> TranscriptionRepository::save_transcription(const TranscriptionRecord& record) const {
    // created_at and version_count are left out of the update list, so a conflicting id keeps its
    // stored values for both. The 28 placeholders match the 28 params below in order.
    static const std::string kUpsert =
        "INSERT INTO transcription_index (\n"
        "id, created_at, updated_at, status, duration_s, speech_duration_s, title,\n"
        "text_preview, full_text, raw_text, applied_shortcuts, pre_style_text, dictation_style_metadata, "
        "romanized_text, tags, recording_path, voice_recording_path,\n"
        "provider, model, language, error_message, error_at, source, source_notes,\n"
        "group_id, list_id, input_device, is_fallback\n"
        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
        "ON CONFLICT(id) DO UPDATE SET\n"
        "updated_at = excluded.updated_at,\nstatus = excluded.status,\nduration_s = excluded.duration_s,\n"
        "speech_duration_s = excluded.speech_duration_s,\ntitle = excluded.title,\n"
        "text_preview = excluded.text_preview,\nfull_text = excluded.full_text,\nraw_text = excluded.raw_text,\n"
        "applied_shortcuts = excluded.applied_shortcuts,\npre_style_text = excluded.pre_style_text,\n"
        "dictation_style_metadata = excluded.dictation_style_metadata,\nromanized_text = excluded.romanized_text,\n"
        "tags = excluded.tags,\nrecording_path = excluded.recording_path,\n"
        "voice_recording_path = excluded.voice_recording_path,\nprovider = excluded.provider,\n"
        "model = excluded.model,\nlanguage = excluded.language,\nerror_message = excluded.error_message,\n"
        "error_at = excluded.error_at,\nsource = excluded.source,\nsource_notes = excluded.source_notes,\n"
        "group_id = excluded.group_id,\nlist_id = excluded.list_id,\ninput_device = excluded.input_device,\n"
        "is_fallback = excluded.is_fallback\n"
        "-- version_count is NOT overwritten on conflict; managed by TranscriptionVersions";

    // The derived texts are held in locals so that the string_views in params stay valid until
    // execute returns.
    const std::string status = std::string(as_str(record.status));
    const std::string preview = text_preview(record.text);
    const std::string snippets = dictation_style::write_applied_snippets(record.applied_snippets);
    const std::optional<std::string> metadata =
        record.dictation_style_metadata ? dictation_style::write_dictation_style_metadata(*record.dictation_style_metadata)
                                        : std::nullopt;
    const std::string tags = tags_json(record.tags);
    const std::string source = record.source.to_text();
    // Must follow the column list of kUpsert one for one.
    const SqlParam params[] = {
        std::string_view(record.id),
        std::string_view(record.created_at),
        std::string_view(record.updated_at),
        std::string_view(status),
        param(record.duration_s),
        param(record.speech_duration_s),
        param(record.title),
        std::string_view(preview),
        std::string_view(record.text),
        param(record.raw_text),
        std::string_view(snippets),
        param(record.pre_style_text),
        param(metadata),
        param(record.romanized_text),
        std::string_view(tags),
        param(record.recording_path),
        param(record.voice_recording_path),
        param(record.provider),
        param(record.model),
        param(record.language),
        param(record.error_message),
        param(record.error_at),
        std::string_view(source),
        param(record.source_notes),
        param(record.group_id),
        param(record.list_id),
        param(record.input_device),
        std::int64_t{record.is_fallback ? 1 : 0},
    };
    auto connection = database_.acquire();
    if (!connection) return std::unexpected(connection.error());
    if (auto done = (*connection)->execute(kUpsert, params); !done) return std::unexpected(done.error());
    // This is logged for an update of an existing id as well as for an insert.
    SV_LOG_DEBUG(kLog, "Created transcription {}", record.id);
    return {};
}

std::expected<std::vector<TranscriptionRecord>, DatabaseError> TranscriptionRepository::fetch(
    const BuiltQuery& query) const {
    auto connection = database_.acquire();
    if (!connection) return std::unexpected(connection.error());
    std::vector<TranscriptionRow> rows;
    auto params = bind_values(query);
    // Each row is read into a TranscriptionRow, and conversion to records waits until the query
    // finishes.
    auto done = (*connection)->query(query.sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto read = TranscriptionRow::from_row(row);
        if (!read) return std::unexpected(read.error());
        rows.push_back(std::move(*read));
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return map_transcription_rows(std::move(rows));
}

std::expected<std::optional<TranscriptionRecord>, DatabaseError> TranscriptionRepository::get_transcription(
    std::string_view id) const {
    // The id is the only bound value.
    BuiltQuery query{fmt::format("{}{}WHERE t.id = ?", select_list("t"), from_and_joins("t", false)),
                     {std::string(id)}};
    auto records = fetch(query);
    if (!records) return std::unexpected(records.error());
    // A missing id is an empty optional, not an error.
    if (records->empty()) return std::optional<TranscriptionRecord>{};
    return std::optional<TranscriptionRecord>{std::move(records->front())};
}

std::expected<std::vector<TranscriptionRecord>, DatabaseError> TranscriptionRepository::list_transcriptions(
    const TranscriptionQuery& query) const {
    // A non-empty search text turns the listing into a search that carries over the filters, with
    // limit and offset defaulting to 50 and 0 as in a list. An empty text is treated as no search.
    if (query.search && !query.search->empty()) {
        return search_transcriptions(TranscriptionSearch{
            *query.search,
            query.source ? std::optional<std::string>(query.source->to_text()) : std::nullopt,
            query.group_id,
            query.list_id,
            query.sort_by,
            query.sort_direction,
            query.exclude_statuses.value_or(std::vector<TranscriptionStatus>{}),
            query.status,
            query.has_group,
            query.has_text,
            query.limit.value_or(50),
            query.offset.value_or(0),
        });
    }
    return fetch(build_list_query(query));
}

std::expected<std::vector<TranscriptionSummary>, DatabaseError> TranscriptionRepository::list_transcription_summaries(
    const TranscriptionQuery& query, std::size_t text_bytes) const {
    // query.search plays no part here or in list_transcription_ids, which always run the plain
    // list statement.
    return fetch_summaries(build_list_summary_query(query, text_bytes));
}

std::expected<std::vector<std::string>, DatabaseError> TranscriptionRepository::list_transcription_ids(
    const TranscriptionQuery& query) const {
    return fetch_ids(build_list_ids_query(query));
}

std::expected<std::vector<TranscriptionSummary>, DatabaseError> TranscriptionRepository::fetch_summaries(
    const BuiltQuery& built) const {
    auto connection = database_.acquire();
    if (!connection) return std::unexpected(connection.error());
    std::vector<TranscriptionSummary> summaries;
    auto params = bind_values(built);
    auto done = (*connection)->query(built.sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
        TranscriptionSummary summary;
        std::string status;
        std::optional<std::string> text;
        RowReader read(row);
        read("id", summary.id);
        read("created_at", summary.created_at);
        read("status", status);
        read("full_text", text);
        if (read.error()) return std::unexpected(*read.error());
        // The same leniency as for full records applies: an unknown status reads as pending.
        summary.status = stored_transcription_status(status);
        // A NULL text leaves text_start at its default.
        if (text) summary.text_start = std::move(*text);
        summaries.push_back(std::move(summary));
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return summaries;
}

std::expected<std::vector<std::string>, DatabaseError> TranscriptionRepository::fetch_ids(const BuiltQuery& built) const {
    auto connection = database_.acquire();
    if (!connection) return std::unexpected(connection.error());
    std::vector<std::string> ids;
    auto params = bind_values(built);
    auto done = (*connection)->query(built.sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto id = row.get_text("id");
        if (!id) return std::unexpected(id.error());
        ids.push_back(std::move(*id));
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return ids;
}

std::expected<std::vector<TranscriptionRecord>, DatabaseError> TranscriptionRepository::search_transcriptions(
    const TranscriptionSearch& search) const {
    return fetch(build_search_query(search));
}

std::expected<std::vector<TranscriptionSummary>, DatabaseError> TranscriptionRepository::search_transcription_summaries(
    const TranscriptionSearch& search, std::size_t text_bytes) const {
    return fetch_summaries(build_search_summary_query(search, text_bytes));
}

std::expected<std::vector<std::string>, DatabaseError> TranscriptionRepository::search_transcription_ids(
    const TranscriptionSearch& search) const {
    return fetch_ids(build_search_ids_query(search));
}

std::expected<std::int64_t, DatabaseError> TranscriptionRepository::count_transcriptions(
    const TranscriptionQuery& query) const {
    auto built = build_count_query(query);
    auto connection = database_.acquire();
    if (!connection) return std::unexpected(connection.error());
    std::int64_t count = 0;
    auto params = bind_values(built);
    // `got` holds whether a row came back, and the callback reads the only column by position.
    auto got = (*connection)->query_one(built.sql, params, [&](const Row& row) -> std::expected<void, DatabaseError> {
        count = row.int64(0);
        return {};
    });
    if (!got) return std::unexpected(got.error());
    // COUNT(*) always yields one row, so no row is reported as row_not_found.
    if (!*got) return std::unexpected(DatabaseError::row_not_found());
    return count;
}

std::filesystem::path recording_file_path(const std::filesystem::path& data_dir, std::string_view created_at,
                                          std::string_view id) {
    std::string stamp = "unknown";
    // An unparsable created_at leaves the stamp "unknown". For example, id "abcdef123456" then
    // gives "unknown_abcdef12.wav".
    if (auto time = platform::parse_rfc3339(created_at)) {
        // Flooring drops the fraction of a second.
        const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(*time).time_since_epoch().count();
        // The machine's time zone as it is now (TZ may have changed).
        tzset();
        std::tm local{};
        // If the local conversion or the formatting fails, the stamp stays "unknown".
        if (localtime_r(&seconds, &local) != nullptr) {
            char buffer[32];
            if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H%M%S", &local) > 0) stamp = buffer;
        }
    }
    // Ids are ASCII; a longer non-ASCII text is cut at a character boundary.
    return data_dir / "recordings" / fmt::format("{}_{}.wav", stamp, platform::first_chars(id, 8));
}

std::optional<std::string> relative_to_data_dir(const std::filesystem::path& path,
                                                 const std::filesystem::path& data_dir) {
    // Whole components only; "." and empty components (a trailing or doubled
    // separator) carry no meaning here.
    auto components = [](const std::filesystem::path& p) {
        std::vector<std::filesystem::path> out;
        for (const auto& c : p)
            if (!c.empty() && c != ".") out.push_back(c);
        return out;
    };
    auto full = components(path);
    auto base = components(data_dir);
    // Components are compared whole, so data_dir /a/b does not match /a/bc. /a/b/recordings/x.wav
    // gives "recordings/x.wav", and /a/c/x gives nullopt. ".." is not resolved.
    if (base.size() > full.size()) return std::nullopt;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (full[i] != base[i]) return std::nullopt;
    std::filesystem::path rest;
    for (std::size_t i = base.size(); i < full.size(); ++i) rest /= full[i];
    // The remainder is joined with the platform's separator before conversion.
    return platform::to_utf8_lossy(rest.native());
}

}  // namespace sorvanta::persistence
