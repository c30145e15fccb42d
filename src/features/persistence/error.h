#pragma once
// The error of every operation on the transcription database.
#include <string>

namespace sorvanta::persistence {

struct DatabaseError {
    enum class Kind { Io, Sqlite, Migration, TranscriptionNotFound, InvalidUuid };

    Kind kind = Kind::Sqlite;
    std::string detail;  // the carried error's own text

    static DatabaseError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
    static DatabaseError sqlite(std::string detail) { return {Kind::Sqlite, std::move(detail)}; }
    static DatabaseError migration(std::string detail) { return {Kind::Migration, std::move(detail)}; }
    static DatabaseError transcription_not_found(std::string id) { return {Kind::TranscriptionNotFound, std::move(id)}; }
    static DatabaseError invalid_uuid(std::string detail) { return {Kind::InvalidUuid, std::move(detail)}; }
    // A query that had to find a row found none.
    static DatabaseError row_not_found() {
        return sqlite("no rows returned by a query that expected to return at least one row");
    }

    // The display text: "SQLite error: ...", "Migration error: ..." and so on.
    std::string message() const;
    // The variant name with the carried text in parentheses, for debug logs.
    std::string debug() const;
};

}  // namespace sorvanta::persistence
