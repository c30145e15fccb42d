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
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Path of the settings file each input replaces; set once in LLVMFuzzerInitialize.
std::string g_settings;

}  // namespace

// Runs once before any input: both the data folder and HOME point at the scratch folder, so
// loaders that write repairs back write only there.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string dir = sorvanta::fuzz::quiet_scratch_dir();
    ::setenv("SORVANTA_DATA_DIR", dir.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    g_settings = dir + "/settings.json";
    return 0;
}

// Each input becomes the whole settings.json, replacing the previous one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sorvanta::fuzz::write_input(g_settings, data, size);

    namespace settings = sorvanta::settings;
    // Clearing the cache makes the loaders below parse this input rather than a result kept from
    // an earlier one.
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
    // Every loader's result is discarded; only a crash or a sanitizer report marks an input.
    return 0;
}
