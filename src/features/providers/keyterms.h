#pragma once
// Dictionary terms for the cloud services: the request's prompt holds the
// user's dictionary terms separated by ", "; these turn it into what each
// service accepts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::providers {

// The terms of a prompt: the pieces between ", " separators, trimmed of white
// space, empty pieces dropped. Views into `prompt`.
std::vector<std::string_view> split_trimmed_terms(std::string_view prompt);
// Appends `term` unless a byte-identical entry is already in `list`.
void push_unique_term(std::vector<std::string>& list, std::string term);
// Terms plus spelled-out acronyms ("NASA" -> "N A S A"), at most 100.
std::vector<std::string> build_deepgram_keyterms(const std::optional<std::string>& prompt);
// Terms within ElevenLabs' limits (<= 50 characters, < 6 words, none of <>[\]{}), at most 1000.
std::vector<std::string> build_elevenlabs_keyterms(const std::optional<std::string>& prompt);
// The pieces without a space, joined by ", " (nullopt when none), and how many were skipped.
std::pair<std::optional<std::string>, std::size_t> filter_single_word_terms(const std::string& prompt);

}  // namespace sorvanta::providers
