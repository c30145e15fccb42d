#pragma once
// Transcribing one audio file with one provider, start to end: decode, choose
// the voice-activity engine, trim silence, run the pipeline and store the
// recording and its record. `transcribe` uses it; `meetings import` will too.
// Blocks the calling thread; the heavy steps run on the blocking pool.
#include "features/providers/provider.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::transcription {

struct TranscribeFileOptions {
    std::string path;                      // the audio file
    // The input as the user knows it, for error texts: the path given, or
    // "standard input" for piped audio held in a temporary file.
    std::string display_name;
    std::optional<std::string> extension;  // its format, lower-cased, when known
    std::optional<std::string> language;
    std::string batch_vad = "auto";        // "auto", "neural" or "rms"
    bool store = true;                     // keep the recording and the record
    // What the stored record says: the model asked for (--model), the
    // configured one, and the source notes.
    std::optional<std::string> model;
    std::string config_model;
    std::string source_notes;
};

struct TranscribedFile {
    // None when the recording holds no speech: nothing was sent or stored.
    std::optional<providers::TranscriptionResult> result;
    // The stored record's id.
    std::optional<std::string> stored_id;
    // Set when the transcription succeeded but could not be kept: the
    // caller still has the result to hand to the user.
    std::optional<std::string> store_error;
};

// Failures are the texts the user sees after "Error: ".
std::expected<TranscribedFile, std::string> transcribe_file(const providers::ProviderPtr& provider,
                                                            providers::TranscriptionProviderId provider_id,
                                                            const TranscribeFileOptions& options);

// True for the extensions of video containers, whose sound track is usually
// mixed media rather than a clean recording.
bool is_video_extension(std::string_view extension);

}  // namespace sorvanta::transcription
