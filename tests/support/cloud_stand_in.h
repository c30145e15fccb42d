#pragma once
// A loopback stand-in for one cloud service, reached by the client under
// test through its SORVANTA_ENDPOINT_<ID> variable for the stand-in's
// lifetime, and readers of the multipart forms it records.
#include "support/stand_in_server.h"
#include "support/test_env.h"

#include <mutex>
#include <string>
#include <vector>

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
