#pragma once
// The identity of every transcription provider, cloud or local.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvanta::transcription {

enum class TranscriptionProviderId : uint8_t {
    SorvantaCloud, Groq, Cloudflare, OpenAi, Meta, Mistral, Deepgram, Soniox, Baseten, ElevenLabs,
    Speechmatics, Gradium, Cartesia, Sarvam, AzureSpeech, AssemblyAi, AppleSpeech, Local,
};

inline constexpr std::array<TranscriptionProviderId, 18> kAllProviderIds = {
    TranscriptionProviderId::SorvantaCloud, TranscriptionProviderId::Groq,        TranscriptionProviderId::Cloudflare,
    TranscriptionProviderId::OpenAi,        TranscriptionProviderId::Meta,        TranscriptionProviderId::Mistral,
    TranscriptionProviderId::Deepgram,      TranscriptionProviderId::Soniox,      TranscriptionProviderId::Baseten,
    TranscriptionProviderId::ElevenLabs,    TranscriptionProviderId::Speechmatics, TranscriptionProviderId::Gradium,
    TranscriptionProviderId::Cartesia,      TranscriptionProviderId::Sarvam,      TranscriptionProviderId::AzureSpeech,
    TranscriptionProviderId::AssemblyAi,    TranscriptionProviderId::AppleSpeech, TranscriptionProviderId::Local,
};

// The id text ("sorvanta_cloud", "groq", ...).
std::string_view as_str(TranscriptionProviderId id);
// Exact match of an id text (case matters, no trimming); "local_whisper"
// is accepted for `local`.
std::optional<TranscriptionProviderId> provider_id_from_str(std::string_view text);
// The service's upload limit in bytes; nullopt for no limit.
std::optional<uint64_t> upload_limit_bytes(TranscriptionProviderId id);
// True for the on-device providers (`local`, `apple_speech`).
bool is_on_device(TranscriptionProviderId id);

}  // namespace sorvanta::transcription
