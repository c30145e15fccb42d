#pragma once
// The identity of every transcription provider, cloud or local, and what the
// program knows about each: one row per provider in provider_id.cpp, every
// accessor below read from that row.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::providers {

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
// True for the on-device providers (`local`, `apple_speech`).
bool is_on_device(TranscriptionProviderId id);

// The service's upload limit in bytes; nullopt for no limit.
std::optional<uint64_t> upload_limit_bytes(TranscriptionProviderId id);

// The model used when neither the command line nor the saved settings name
// one; none for the providers whose model comes from elsewhere.
std::optional<std::string_view> default_model(TranscriptionProviderId id);

// How a provider's uploads are encoded.
struct UploadEncoding {
    bool wav;                 // 16-bit PCM WAV, else Opus in Ogg
    const char* mime_type;    // "audio/wav" / "audio/ogg"
    const char* file_hint;    // "wav" / "ogg"
    double bytes_per_second;  // 32000 / 3000
};
UploadEncoding upload_encoding(TranscriptionProviderId id);

// True when the speaker labels of a chunked recording are made unique by a
// "chunk-{index}:" prefix (the service numbers its speakers per request).
bool prefixes_chunk_speakers(TranscriptionProviderId id);

// The production base address of the service ("" while no client needs
// one). Use endpoint() (providers/endpoint.h), which honours the override.
std::string_view production_base_url(TranscriptionProviderId id);

// The id texts as the command line lists them: every accepted id in the order
// of the "Unknown provider" message, or the ones named in --provider's help.
enum class ProviderList : uint8_t { accepted, help };
std::string provider_list_text(ProviderList list);

}  // namespace sorvanta::providers
