/*
 * Formats a DatabaseError for display, with a prefix naming its kind, or for debug logs as the
 * kind's name with the quoted detail.
 */
#include "features/persistence/error.h"

#include <fmt/format.h>

namespace sorvanta::persistence {

std::string DatabaseError::message() const {
    switch (kind) {
        case Kind::Io: return fmt::format("IO error: {}", detail);
        case Kind::Sqlite: return fmt::format("SQLite error: {}", detail);
        case Kind::Migration: return fmt::format("Migration error: {}", detail);
        case Kind::TranscriptionNotFound: return fmt::format("Transcription not found: {}", detail);
        case Kind::InvalidUuid: return fmt::format("Invalid UUID: {}", detail);
    }
    // Reached only for a kind value outside the declared enumerators.
    return detail;
}

std::string DatabaseError::debug() const {
    // Indexed by the enum's value, so this order must match the declaration order of Kind.
    static constexpr const char* kNames[] = {"Io", "Sqlite", "Migration", "TranscriptionNotFound", "InvalidUuid"};
    return fmt::format("{}({:?})", kNames[static_cast<int>(kind)], detail);
}

}  // namespace sorvanta::persistence
