#pragma once
// The one harness for the cloud clients' tests: a loopback stand-in for one
// service, reached by the client under test through its
// SORVANTA_ENDPOINT_<ID> variable for the stand-in's lifetime; one
// transcription against a fresh stand-in (round_trip); and readers of the
// multipart forms it records.
#include "features/providers/provider.h"
#include "platform/log.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::test {

class CloudStandIn {
public:
    // Sets `variable` to the stand-in's address, or to `address` followed by
    // ":<port>" when given (a host template such as "http://model-{}.localhost").
    // An empty `variable` sets nothing: for a client that takes its address as
    // a parameter (pass it base_url()).
    explicit CloudStandIn(const std::string& variable, const std::string& address = "");

    // The answer to every following request.
    void answer(ScriptedResponse response);
    void answer(int status, std::string body) { answer(ScriptedResponse{status, std::move(body)}); }
    StandInServer& server() { return server_; }
    std::string base_url() const { return server_.base_url(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    mutable std::mutex mutex_;
    ScriptedResponse answer_{200, "{}"};
    StandInServer server_;
    std::optional<ScopedEnv> env_;
};

// What one transcription through a cloud client gave.
struct Exchange {
    providers::TranscriptionOutcome outcome;
    std::vector<RecordedRequest> seen;  // the requests the stand-in received, in order
    std::vector<std::string> log;       // the lines logged at the chosen level and above
};

// Builds the client under test; called once the variable points at the stand-in.
using MakeClient = std::function<providers::ProviderPtr()>;

// Transcribes `request` with the client `make` builds, against a fresh
// stand-in for `variable` that gives `answer` to every request, keeping the
// log lines at `level` and above.
Exchange round_trip(const std::string& variable, ScriptedResponse answer, const MakeClient& make,
                    providers::TranscriptionRequest request, log::Level level = log::Level::warn);

// The multipart part named `name`, or nullptr.
const RecordedRequest::Part* form_part(const RecordedRequest& request, const std::string& name);
// The part names in order.
std::vector<std::string> form_part_names(const RecordedRequest& request);
// The parts in order as "name=value"; a file part (one with a file name)
// shows its file name, with `with_type` followed by ";" and its content type.
std::vector<std::string> form_fields(const RecordedRequest& request, bool with_type = false);
// Checks that part `name` holds WAV bytes labelled "audio.wav" / "audio/wav".
void expect_wav_part(const RecordedRequest& request, const std::string& name);

}  // namespace sorvanta::test
