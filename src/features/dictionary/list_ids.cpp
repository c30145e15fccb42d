#include "features/dictionary/list_ids.h"

#include "platform/hashes.h"

#include <algorithm>
#include <map>
#include <set>

namespace sorvanta::dictionary {

std::string list_id_for_file(std::string_view folder, std::string_view file_name, std::size_t round) {
    // NUL separates the parts: no path or file name holds one.
    std::string name;
    name.append(folder).append(1, '\0').append(file_name);
    if (round > 0) name.append(1, '\0').append(std::to_string(round));
    std::string hex = platform::sha256_hex(name).substr(0, 32);
    // The version (8: a name-based id of a digest other than SHA-1) and the
    // variant (binary 10) take their nibbles.
    hex[12] = '8';
    const char variant = hex[16];
    hex[16] = "89ab"[(variant <= '9' ? variant - '0' : variant - 'a' + 10) & 3];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

namespace {

// Whether, of two files naming one id, `a` rather than `b` is the list.
bool keeps_stored_id(const ListFileId& a, const ListFileId& b) {
    if (a.named_by_rule != b.named_by_rule) return a.named_by_rule;
    // A copy's name is the original's with something added ("work copy.md").
    if (a.file_name.size() != b.file_name.size()) return a.file_name.size() < b.file_name.size();
    return a.file_name < b.file_name;
}

}  // namespace

std::vector<std::string> unique_list_ids(std::string_view folder, std::span<const ListFileId> files,
                                         std::span<const std::string> saved_order) {
    std::vector<std::string> ids(files.size());
    std::map<std::string_view, std::size_t> holders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].stored_id.empty()) continue;
        const auto [at, first] = holders.try_emplace(files[i].stored_id, i);
        if (!first && keeps_stored_id(files[i], files[at->second])) at->second = i;
    }
    std::set<std::string, std::less<>> taken;
    for (const auto& [id, holder] : holders) {
        ids[holder] = id;
        taken.emplace(id);
    }
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (ids[i].empty()) rest.push_back(i);
    }
    std::sort(rest.begin(), rest.end(),
              [&](std::size_t a, std::size_t b) { return files[a].file_name < files[b].file_name; });
    const std::set<std::string_view> remembered(saved_order.begin(), saved_order.end());
    for (const std::size_t i : rest) {
        std::string first_free, known;
        std::size_t round = 0;
        for (; round < kRememberedRounds; ++round) {
            std::string id = list_id_for_file(folder, files[i].file_name, round);
            if (taken.contains(id)) continue;
            if (remembered.contains(id)) known = id;
            if (first_free.empty()) first_free = std::move(id);
        }
        // Every one looked at is held (as many lists as that written from
        // files of this name): the next free one.
        for (; first_free.empty(); ++round) {
            std::string id = list_id_for_file(folder, files[i].file_name, round);
            if (!taken.contains(id)) first_free = std::move(id);
        }
        ids[i] = known.empty() ? std::move(first_free) : std::move(known);
        taken.emplace(ids[i]);
    }
    return ids;
}

}  // namespace sorvanta::dictionary
