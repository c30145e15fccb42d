#pragma once
// The made-up words of the generated benchmark texts.
#include <string>
#include <vector>

namespace sorvanta::bench {

// Distinct four-letter words, none a prefix of another.
inline std::vector<std::string> vocabulary() {
    const std::string consonants = "bcdfghjklmnprstvz", vowels = "aeiou";
    std::vector<std::string> syllables, words;
    for (char c : consonants)
        for (char v : vowels) syllables.push_back({c, v});
    for (const auto& a : syllables)
        for (const auto& b : syllables) words.push_back(a + b);
    words.resize(5000);
    return words;
}

}  // namespace sorvanta::bench
