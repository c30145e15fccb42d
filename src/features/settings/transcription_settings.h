#pragma once
// The `transcription` section (dictation): the active provider, the provider
// objects and the post-transcription settings, with the loader that repairs
// what older desktop versions wrote.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "platform/json/json.h"
#include "features/settings/post_transcription_settings.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

struct TranscriptionSettings {
    std::optional<std::string> active_provider;  // activeProvider
    std::map<std::string, Json> providers;       // providers (never written by the record's writer)
    PostTranscriptionSettings post_transcription = default_transcription_post_settings();  // postTranscription
    bool operator==(const TranscriptionSettings&) const = default;
};

// {"activeProvider": ..., "postTranscription": {...}}; never `providers`.
Json write_transcription_settings(const TranscriptionSettings& settings);

// The transcription settings; never fails. On the way it repairs, in memory
// and then in settings.json under the settings write lock:
//  - the provider id "cloudflare_whisper" (now "cloudflare"), in
//    `activeProvider` and in `providers` (objects merged, "cloudflare" wins);
//  - the legacy single dictation style (now `fallbackStyle` and each rule's
//    timing);
//  - legacy window-title entries of the built-in rules, and built-in rules
//    that lack newer entries of their built-in lists;
//  - unnormalised or duplicated text-insertion overrides;
//  - a rewrite timeout outside 1000..30000 ms;
//  - once (`migrations.insertion_method_automatic_v1`), the insertion method
//    reset to "automatic".
// The repairs are recomputed from the file as it is at write time, and a
// section that could not be read is never written back, so the user's stored
// settings are never replaced by defaults. Failed writes are logged
// ("Failed to persist cloudflare_whisper migration: {}", "Failed to persist
// dictation style settings migration: {}") and retried at the next load.
TranscriptionSettings load_transcription_settings();

}  // namespace sorvanta::settings
