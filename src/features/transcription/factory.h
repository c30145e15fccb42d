#pragma once
// The one place provider objects are made: from a configuration to a
// validated, shared provider, wrapped for the offline fallback when asked.
#include "features/providers/provider.h"
#include "features/transcription/provider_config.h"

#include <expected>
#include <string>

namespace sorvanta::transcription {

// Builds the provider for `config` (each call with its own HTTP client and
// its own local-model manager), validates it ("Invalid provider config: {}"
// on failure) and, when `offline_fallback` is set and the provider is a cloud
// service, wraps it so that eligible cloud failures are retried on a local
// model.
std::expected<providers::ProviderPtr, std::string> create_transcription_client(const TranscriptionProviderConfig& config,
                                                                    bool offline_fallback);

}  // namespace sorvanta::transcription
