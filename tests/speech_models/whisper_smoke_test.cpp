// The random-weight ggml model from tests/fixtures loads in the linked
// whisper.cpp and decodes end to end. Text is gibberish; what matters is that
// the container, tensor names and shapes match what the loader expects.
#include "speech_models/whisper_cpp/cpu_backend.h"
#include "support/fixtures.h"
#include "support/test_env.h"

#include <whisper.h>

#include <mutex>
#include <string>
#include <vector>

namespace sorvanta {
namespace {

// whisper.cpp and ggml log through one callback; keep their chatter for the
// failure message instead of printing it.
struct WhisperLog {
    std::mutex mutex;
    std::string text;
    static void callback(ggml_log_level, const char* line, void* self) {
        auto* log = static_cast<WhisperLog*>(self);
        std::lock_guard lock(log->mutex);
        if (log->text.size() < 64 * 1024) log->text += line;
    }
};

struct ContextFree {
    void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};

TEST(WhisperSmoke, RandomWeightModelLoadsAndDecodesTwoSeconds) {
    test::ScopedDataDir env;
    WhisperLog log;
    whisper_log_set(&WhisperLog::callback, &log);

    auto model = test::tiny_whisper_model(env.root());
    ASSERT_FALSE(model.empty());

    // whisper.cpp's CPU code is a module the program loads first.
    auto cpu = speech_models::whisper_cpp::cpu_backend();
    ASSERT_TRUE(cpu) << cpu.error();

    auto cparams = whisper_context_default_params();
    cparams.use_gpu = false;
    cparams.flash_attn = false;
    std::unique_ptr<whisper_context, ContextFree> ctx(whisper_init_from_file_with_params(model.c_str(), cparams));
    ASSERT_TRUE(ctx) << log.text;
    EXPECT_TRUE(whisper_is_multilingual(ctx.get()));
    EXPECT_EQ(whisper_model_n_vocab(ctx.get()), 51865);
    EXPECT_EQ(whisper_model_n_audio_state(ctx.get()), 64);

    // Two seconds of a quiet tone over noise-free silence.
    std::vector<float> audio(2 * WHISPER_SAMPLE_RATE, 0.0f);
    auto tone = test::sine(440.0, 1.0, 3000.0);
    for (size_t i = 0; i < tone.size(); ++i) audio[i] = tone[i] / 32768.0f;

    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 2;
    params.language = "en";
    params.temperature_inc = 0.0f;  // random weights would otherwise retry at every temperature
    params.print_progress = false;
    params.print_realtime = false;
    params.print_special = false;
    params.print_timestamps = false;
    ASSERT_EQ(whisper_full(ctx.get(), params, audio.data(), static_cast<int>(audio.size())), 0) << log.text;

    int segments = whisper_full_n_segments(ctx.get());
    EXPECT_GE(segments, 0);
    for (int i = 0; i < segments; ++i) {
        EXPECT_NE(whisper_full_get_segment_text(ctx.get(), i), nullptr);
        EXPECT_LE(whisper_full_get_segment_t0(ctx.get(), i), whisper_full_get_segment_t1(ctx.get(), i));
    }
    whisper_log_set(nullptr, nullptr);
}

}  // namespace
}  // namespace sorvanta
