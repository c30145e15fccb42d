#pragma once
// A loopback stand-in for one cloud service, reached by the client under
// test through its SORVANTA_ENDPOINT_<ID> variable for the stand-in's
// lifetime, and a small request for it.
#include "features/providers/provider.h"
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <mutex>
#include <string>

namespace sorvanta::test {

class CloudStandIn {
public:
    // Sets `variable` to the stand-in's address, or to `address` followed by
    // ":<port>" when given (a host template such as "http://model-{}.localhost").
    explicit CloudStandIn(const std::string& variable, const std::string& address = "");

    // The answer to every following request.
    void answer(ScriptedResponse response);
    void answer(int status, std::string body) { answer(ScriptedResponse{status, std::move(body)}); }
    StandInServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    mutable std::mutex mutex_;
    ScriptedResponse answer_{200, "{}"};
    StandInServer server_;
    ScopedEnv env_;
};

// A request holding a short 16 kHz mono WAV (a quiet tone), as the transcribe
// command hands it over: no hints, no duration.
providers::TranscriptionRequest wav_request(double seconds = 0.25);

// The multipart part named `name`, or nullptr.
const RecordedRequest::Part* form_part(const RecordedRequest& request, const std::string& name);
// The part names in order.
std::vector<std::string> form_part_names(const RecordedRequest& request);
// Checks that part `name` holds WAV bytes labelled "audio.wav" / "audio/wav".
void expect_wav_part(const RecordedRequest& request, const std::string& name);

}  // namespace sorvanta::test
