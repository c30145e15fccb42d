/*
 * Answers every question about a transcription provider from one constant table indexed by the
 * enumerator's value, so each accessor is a single row lookup. Parsing compares the text against
 * the rows' id texts plus one alias. The two command-line lists are built by sorting rows on one
 * of two rank fields and joining their texts with ", ".
 */
#include "features/providers/provider_id.h"

#include <algorithm>
#include <vector>

namespace sorvanta::providers {
namespace {

using Id = TranscriptionProviderId;

// Picks which of the two fixed encodings upload_encoding returns. Only the azure_speech row uses
// wav.
enum class Upload : uint8_t { ogg, wav };

struct ProviderRow {
    std::string_view text;
    // nullopt means no limit. For example, 26214400 is 25 MiB and 104857600 is 100 MiB.
    std::optional<uint64_t> upload_limit;
    std::string_view default_model;  // "" for none
    Upload upload;
    // One row's address contains a literal "{}", so that entry is a pattern rather than a complete
    // address.
    std::string_view production;  // "" while unknown to the program
    bool chunk_speaker_prefix;
    // All accepted ranks are nonzero and distinct, so every id is accepted and the order is fixed.
    // In the help list, 0 leaves a provider out.
    uint8_t accepted_rank;  // place in the list of accepted ids
    uint8_t help_rank;      // place in --provider's help; 0 when not named there
};

// One row per provider, in the order of the enumeration.
constexpr ProviderRow kProviders[] = {
    {"sorvanta_cloud", 26214400, "", Upload::ogg, "", false, 1, 1},
    {"groq", 26214400, "whisper-large-v3-turbo", Upload::ogg, "https://api.groq.com", false, 3, 2},
    {"cloudflare", 104857600, "@cf/deepgram/nova-3", Upload::ogg, "https://api.cloudflare.com", false, 6, 6},
    {"openai", 26214400, "gpt-transcribe", Upload::ogg, "https://api.openai.com", false, 4, 3},
    {"meta", 33554432, "muse-voice-transcribe-1.0", Upload::ogg, "https://api.meta.ai", false, 5, 0},
    {"mistral", {}, "voxtral-mini-latest", Upload::ogg, "https://api.mistral.ai", false, 10, 8},
    {"deepgram", {}, "nova-3", Upload::ogg, "https://api.deepgram.com", false, 7, 4},
    {"soniox", {}, "stt-rt-v5", Upload::ogg, "https://api.soniox.com", false, 8, 5},
    {"baseten", 26214400, "", Upload::ogg, "https://model-{}.api.baseten.co", false, 9, 7},
    {"elevenlabs", {}, "scribe_v2", Upload::ogg, "https://api.elevenlabs.io", false, 11, 0},
    {"speechmatics", {}, "enhanced", Upload::ogg, "wss://eu2.rt.speechmatics.com", false, 12, 0},
    {"gradium", {}, "default", Upload::ogg, "wss://eu.api.gradium.ai", false, 13, 0},
    {"cartesia", {}, "", Upload::ogg, "https://api.cartesia.ai", false, 14, 9},
    {"sarvam", 232000, "saaras:v3", Upload::ogg, "https://api.sarvam.ai", false, 15, 0},
    {"azure_speech", 290000000, "", Upload::wav, "", true, 16, 10},
    {"assemblyai", {}, "universal-3-pro", Upload::ogg, "https://api.assemblyai.com", false, 17, 0},
    {"apple_speech", {}, "", Upload::ogg, "", false, 2, 0},
    {"local", {}, "", Upload::ogg, "", false, 18, 11},
};
// Only the row count is checked. The row order must match the enumeration by hand, because row()
// indexes the table by enumerator value.
static_assert(std::size(kProviders) == kAllProviderIds.size());

const ProviderRow& row(Id id) { return kProviders[static_cast<size_t>(id)]; }

}  // namespace

std::string_view as_str(Id id) { return row(id).text; }

std::optional<Id> provider_id_from_str(std::string_view text) {
    // The alias is tested before the table. "local_whisper" therefore parses to Local, while
    // as_str(Local) gives "local", so the alias never comes back out.
    if (text == "local_whisper") return Id::Local;
    for (auto id : kAllProviderIds)
        if (as_str(id) == text) return id;
    return std::nullopt;
}

bool is_on_device(Id id) { return id == Id::Local || id == Id::AppleSpeech; }

std::optional<uint64_t> upload_limit_bytes(Id id) { return row(id).upload_limit; }

std::optional<std::string_view> default_model(Id id) {
    if (row(id).default_model.empty()) return std::nullopt;
    return row(id).default_model;
}

UploadEncoding upload_encoding(Id id) {
    // Only the row's Upload value decides; the strings and rate are fixed per encoding. A wav row
    // gets "audio/wav", "wav" and 32000, and every other row gets the Ogg values.
    if (row(id).upload == Upload::wav) return {true, "audio/wav", "wav", 32000.0};
    return {false, "audio/ogg", "ogg", 3000.0};
}

bool prefixes_chunk_speakers(Id id) { return row(id).chunk_speaker_prefix; }

std::string_view production_base_url(Id id) { return row(id).production; }

// Rows whose chosen rank is 0 are left out, and pairs sort by rank. Help ranks 1, 2, 3 give
// "sorvanta_cloud, groq, openai", and the accepted list starts "sorvanta_cloud, apple_speech,
// groq".
std::string provider_list_text(ProviderList list) {
    std::vector<std::pair<uint8_t, std::string_view>> named;
    for (const auto& r : kProviders) {
        const uint8_t rank = list == ProviderList::accepted ? r.accepted_rank : r.help_rank;
        if (rank != 0) named.emplace_back(rank, r.text);
    }
    std::sort(named.begin(), named.end());
    std::string out;
    for (const auto& [rank, text] : named) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

}  // namespace sorvanta::providers
