#pragma once
// Turning SentencePiece token ids back into text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::speech_models::decode {

// Pieces that carry no text: blank (after trimming white space), "<|...",
// "<unk>" and "<pad>".
bool is_special_token(std::string_view piece);

// Concatenates the pieces of `ids` (ids outside the table and special pieces
// are skipped), with byte pieces such as "<0xE2>" contributing their single
// byte; reads the bytes as UTF-8 (ill-formed sequences become U+FFFD), trims
// white space and joins " '" into "'".
std::string sentencepiece_detokenize(const std::vector<std::string>& vocab, std::span<const int64_t> ids);

}  // namespace sorvanta::speech_models::decode
