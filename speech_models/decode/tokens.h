#pragma once
// Token tables of the CTC engines and the small text rewrites their decoders
// apply to token pieces.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::speech_models::decode {

using TokenMap = std::map<int64_t, std::string>;

// Far above any model's token table. The models folder may sit in the
// shared data folder, so token files are read as shared ones: no FIFO, no
// device, nothing larger than this.
constexpr std::size_t kMaxTokenFileBytes = std::size_t{64} << 20;

// Reads a "tokens.txt" file: UTF-8 text, one token per line as "<text>
// <id>". Each line is trimmed; it is split once at its last white-space
// character; lines without white space or with a non-decimal id are skipped;
// a later line with the same id replaces the earlier text. The error is the
// read error's text (or "stream did not contain valid UTF-8").
std::expected<TokenMap, std::string> load_token_file(const std::filesystem::path& path);

// The parsing half of load_token_file, for text already in memory.
TokenMap parse_token_lines(std::string_view text);

// Rewrites every text that is strict standard base64 of UTF-8 text into the
// decoded text; other texts stay as they are.
void decode_base64_tokens(TokenMap& tokens);

// Every U+2581 (the word marker of sentencepiece vocabularies) becomes one
// ASCII space.
std::string replace_word_marker(std::string_view text);

// Every non-overlapping occurrence of `pattern`, left to right, becomes one
// apostrophe.
std::string replace_with_apostrophe(std::string_view text, std::string_view pattern);

}  // namespace sorvanta::speech_models::decode
