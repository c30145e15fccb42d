/*
 * Test doubles for the local-model code: loaders that build FakeEngines instead of real engines, a
 * clock moved by hand with a scheduler that only records, accelerator facts with fixed answers,
 * and small file helpers. fake_loaders binds every loader to one shared EngineRecord, so a test
 * can read back, in order, each load, run and release across all engine kinds, plus the choice
 * value seen at load time and the inputs passed in. Tests steer the fakes through the same record:
 * fail_load, fail_run, load_time and text change what the next load or run does. FakeClock stores
 * scheduled tasks without running them, so an idle eviction never fires unless a test runs it.
 */
#pragma once
// Fake engines, a controllable clock and scratch folders for the local-model tests.
#include "features/local_model/accelerators.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "features/local_model/engine.h"
#include "features/local_model/model_manager.h"
#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sorvanta::local_model::test {

// What the fake engines saw and did, shared by all engines of one test.
struct EngineRecord {
    // Guards every field below; FakeEngine and the loaders can run on worker threads while the
    // test reads the record.
    std::mutex mutex;
    std::vector<std::string> events;  // "load whisper <path>", "run whisper", "release whisper"
    // Copies of the samples each run received, kept because the spans in input_fields stop being
    // valid.
    std::vector<std::vector<float>> inputs;
    std::vector<EngineInput> input_fields;  // samples span not valid afterwards
    std::vector<uint8_t> choices_at_load;   // the process-wide choice the loader saw
    // Returned by every run; the surrounding spaces and newline let tests check the trimming done
    // by the caller.
    std::string text = "  hello world \n";
    // When set, every later load fails with this text wrapped as an inference error, after it has
    // been counted in loads.
    std::optional<std::string> fail_load;
    std::optional<std::string> fail_run;
    std::chrono::milliseconds load_time{0};
    // Counts load attempts, failed ones included, since the count goes up before fail_load is
    // checked.
    int loads = 0;

    void add(std::string e) {
        std::lock_guard hold(mutex);
        events.push_back(std::move(e));
    }
    // Returns the events so far and empties the list, so each check sees only what happened since
    // the previous take.
    std::vector<std::string> take() {
        std::lock_guard hold(mutex);
        return std::exchange(events, {});
    }
};

class FakeEngine final : public LoadedEngine {
public:
    FakeEngine(LocalEngineKind kind, std::shared_ptr<EngineRecord> record) : kind_(kind), record_(std::move(record)) {}
    // Logging the release lets tests see when the code under test drops an engine, for example on
    // a kind change or after a failed run.
    ~FakeEngine() override { record_->add("release " + std::string(as_str(kind_))); }
    LocalEngineKind kind() const override { return kind_; }
    std::expected<speech_models::EngineTranscription, speech_models::SpeechModelError> transcribe(
        const EngineInput& input) override {
        // add takes the record's mutex itself, so it has to run before the lock_guard below;
        // std::mutex is not recursive and taking it twice would deadlock.
        record_->add("run " + std::string(as_str(kind_)));
        std::lock_guard hold(record_->mutex);
        record_->inputs.emplace_back(input.samples.begin(), input.samples.end());
        record_->input_fields.push_back(input);
        if (record_->fail_run) return std::unexpected(speech_models::SpeechModelError::inference(*record_->fail_run));
        // A fixed segment is returned alongside the text; the provider tests expect segments to be
        // absent from the final result all the same.
        return speech_models::EngineTranscription{record_->text, std::vector<speech_models::EngineSegment>{{"x", 0, 1}}};
    }

private:
    LocalEngineKind kind_;
    std::shared_ptr<EngineRecord> record_;
};

// Loaders that make FakeEngines and record what they were asked.
inline EngineLoaders fake_loaders(const std::shared_ptr<EngineRecord>& record, std::atomic<uint8_t>* choice_whisper,
                                  std::atomic<uint8_t>* choice_onnx) {
    // One loader factory for all kinds; Whisper reads choice_whisper and the three ONNX kinds
    // share choice_onnx, which is why the ONNX loaders record the same process-wide value.
    auto make = [record](LocalEngineKind kind, std::atomic<uint8_t>* choice) -> EngineLoader {
        return [record, kind, choice](const std::filesystem::path& path)
                   -> std::expected<EnginePtr, speech_models::SpeechModelError> {
            // The event holds the kind and the exact path asked for, so tests can check which file
            // or folder each variant loads from.
            record->add("load " + std::string(as_str(kind)) + " " + path.string());
            std::chrono::milliseconds wait;
            {
                std::lock_guard hold(record->mutex);
                // Reads the choice at load time, so a test can see whether the code under test
                // stored it before calling the loader.
                record->choices_at_load.push_back(choice->load());
                ++record->loads;
                wait = record->load_time;
            }
            // Sleeping outside the lock keeps the record open to other threads while a slow load
            // is simulated, which is what lets the overlap and prewarm tests observe timing.
            if (wait.count() > 0) std::this_thread::sleep_for(wait);
            // A failing load still produced its "load" event and its count, but no engine, so no
            // "release" event follows it.
            if (record->fail_load) return std::unexpected(speech_models::SpeechModelError::inference(*record->fail_load));
            return std::make_unique<FakeEngine>(kind, record);
        };
    };
    return EngineLoaders{.whisper = make(LocalEngineKind::Whisper, choice_whisper),
                         .parakeet = make(LocalEngineKind::Parakeet, choice_onnx),
                         .cohere = make(LocalEngineKind::Cohere, choice_onnx),
                         .sense_voice = make(LocalEngineKind::SenseVoice, choice_onnx)};
}

// A clock that moves only when told (or by `step` on every reading), and a
// scheduler that records tasks instead of running them.
struct FakeClock {
    struct Scheduled {
        std::chrono::nanoseconds delay;
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> aborted;
    };
    std::mutex mutex;
    // Starting far from the clock's epoch lets tests subtract waits such as 50ms or 60ms from
    // now_value without going below it.
    std::chrono::steady_clock::time_point now_value{std::chrono::hours(1000)};
    // Added after each reading: with step 10ms two readings around a load are 10ms apart, which is
    // how tests get exact load and inference times.
    std::chrono::nanoseconds step{0};
    // A fixed wall time; nothing in this fake ever advances it.
    uint64_t wall_ms = 1'700'000'000'000;
    // Tasks handed to schedule wait here and never run on their own; tests count them to see how
    // often eviction was scheduled.
    std::vector<Scheduled> scheduled;

    void advance(std::chrono::nanoseconds d) {
        std::lock_guard hold(mutex);
        now_value += d;
    }
    LocalClock clock() {
        return LocalClock{
            .now =
                [this] {
                    std::lock_guard hold(mutex);
                    // Each call returns the current value and then moves the clock by step, so
                    // readings keep increasing whenever step is non-zero.
                    auto v = now_value;
                    now_value += step;
                    return v;
                },
            .unix_time_ms = [this] { return wall_ms; },
            .schedule =
                [this](std::chrono::nanoseconds delay, std::function<void()> task) -> std::function<void()> {
                auto aborted = std::make_shared<std::atomic<bool>>(false);
                std::lock_guard hold(mutex);
                scheduled.push_back({delay, std::move(task), aborted});
                // The returned cancel function only sets the task's flag; the task stays in
                // scheduled, so a test running it must check aborted.
                return [aborted] { aborted->store(true); };
            },
        };
    }
};

// Facts with fixed answers that count how often each is asked.
struct FakeFacts {
    // All answers default to false or empty, meaning no Vulkan device and no CUDA pack until a
    // test changes a field.
    bool vulkan = false;
    bool installed = false;
    std::vector<std::string> missing;
    bool runtime_loaded = false;
    int vulkan_calls = 0, installed_calls = 0, missing_calls = 0, runtime_calls = 0;

    AcceleratorFacts facts() {
        return AcceleratorFacts{
            .vulkan_supported = [this] { return ++vulkan_calls, vulkan; },
            .cuda_pack_installed = [this] { return ++installed_calls, installed; },
            .find_missing_cuda_libraries = [this] { return ++missing_calls, missing; },
            .cuda_pack_runtime_loaded = [this] { return ++runtime_calls, runtime_loaded; },
        };
    }
};

using ScratchDir = sorvanta::test::TempDir;

// Parent folders are created first, so a test can write straight into a variant folder that does
// not exist yet; the default "x" is enough for existence checks.
inline void write_file(const std::filesystem::path& p, const std::string& content = "x") {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

using sorvanta::test::LogCapture;

// Substring match against each line; an empty list gives false.
inline bool contains(const std::vector<std::string>& lines, const std::string& needle) {
    for (const auto& l : lines)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace sorvanta::local_model::test
