// Arbitrary text as settings.json, through the settings store's parse and
// normalisation and every section loader, in a fresh data folder below
// TMPDIR (loaders may write repairs back).
#include "features/settings/account_settings.h"
#include "features/settings/audio_settings.h"
#include "features/settings/general_settings.h"
#include "features/settings/llm_settings.h"
#include "features/settings/meetings_settings.h"
#include "features/settings/provider_settings.h"
#include "features/settings/store.h"
#include "features/settings/transcription_settings.h"
#include "platform/log.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_settings;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sorvanta::log::init({{"", sorvanta::log::Level::off}}, false);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sorvanta-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("SORVANTA_DATA_DIR", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    g_settings = pattern + "/settings.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(g_settings.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();

    namespace settings = sorvanta::settings;
    settings::reset_settings_cache_for_tests();
    (void)settings::load_settings_root();
    (void)settings::load_auth_settings();
    (void)settings::load_api_environment();
    (void)settings::load_general_settings();
    (void)settings::load_audio_settings();
    (void)settings::load_llm_settings();
    (void)settings::load_meetings_settings();
    (void)settings::load_notes_settings();
    (void)settings::load_transcription_settings();
    (void)settings::load_file_transcription_settings();
    (void)settings::load_meetings_transcription_settings();
    return 0;
}
