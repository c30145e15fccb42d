#pragma once
// The "text id" vocabulary files of the Parakeet and Cohere models.
#include "speech_models/error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::speech_models::decode {

// Ids at or beyond this bound are refused: a corrupt file must not make us
// allocate gigabytes for a table that no real model has.
inline constexpr uint64_t kVocabIdLimit = uint64_t{1} << 24;

struct Vocabulary {
    // Indexed by id, one entry for every id up to the largest in the file;
    // ids the file does not name are empty. U+2581 is already a space.
    std::vector<std::string> tokens;
    // The id of "<blk>" (the last such line), when the file has one.
    std::optional<int64_t> blank_id;
};

// One "text id" pair per line, fields separated by single spaces; lines with
// fewer than two fields or an id that is not an unsigned decimal number are
// skipped, later lines replace earlier ones with the same id. A file that
// cannot be read as UTF-8 text is an Io error, and so is an id at or beyond
// kVocabIdLimit.
std::expected<Vocabulary, SpeechModelError> load_vocab(const std::filesystem::path& path);

}  // namespace sorvanta::speech_models::decode
