/*
 * Looks up each provider id's text and upload limit in one table indexed by the enum's value, and
 * parses id texts back by comparing against every id in turn.
 */
#include "features/transcription/provider_id.h"

namespace sorvanta::transcription {
namespace {

struct Entry {
    std::string_view text;
    std::optional<uint64_t> limit;
};

// Entries must stay in the enum's declaration order, since as_str and upload_limit_bytes index
// this table by the enum's numeric value; an empty limit means the service has no upload limit.
constexpr Entry kEntries[] = {
    {"sorvanta_cloud", 26214400}, {"groq", 26214400}, {"cloudflare", 104857600}, {"openai", 26214400},
    {"meta", 33554432},           {"mistral", {}},    {"deepgram", {}},          {"soniox", {}},
    {"baseten", 26214400},        {"elevenlabs", {}}, {"speechmatics", {}},      {"gradium", {}},
    {"cartesia", {}},             {"sarvam", 232000}, {"azure_speech", 290000000}, {"assemblyai", {}},
    {"apple_speech", {}},         {"local", {}},
};

}  // namespace

std::string_view as_str(TranscriptionProviderId id) { return kEntries[static_cast<size_t>(id)].text; }

std::optional<TranscriptionProviderId> provider_id_from_str(std::string_view text) {
    // The alias is checked first and as_str never yields it, so
    // provider_id_from_str("local_whisper") maps to Local, whose text is "local".
    if (text == "local_whisper") return TranscriptionProviderId::Local;
    for (auto id : kAllProviderIds)
        if (as_str(id) == text) return id;
    return std::nullopt;
}

std::optional<uint64_t> upload_limit_bytes(TranscriptionProviderId id) { return kEntries[static_cast<size_t>(id)].limit; }

bool is_on_device(TranscriptionProviderId id) {
    return id == TranscriptionProviderId::Local || id == TranscriptionProviderId::AppleSpeech;
}

}  // namespace sorvanta::transcription
