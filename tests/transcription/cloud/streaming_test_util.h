#pragma once
// What the streaming clients' tests share: short phase limits and one
// transcription against a WebSocket stand-in.
#include "features/providers/provider.h"
#include "features/transcription/cloud/streaming.h"
#include "support/test_env.h"
#include "support/websocket_stand_in.h"

#include <chrono>
#include <string>
#include <vector>

namespace sorvanta::transcription::cloud::streaming_test {

inline StreamTimings short_timings() {
    using namespace std::chrono_literals;
    StreamTimings t;
    t.connect = 2s;
    t.start = 500ms;
    t.transcript = 500ms;
    return t;
}

struct Run {
    providers::TranscriptionOutcome outcome;
    std::vector<test::WsConnection> connections;
};

// One transcription by `provider` with `endpoint_variable` pointing at a
// stand-in that plays `script`.
inline Run run_against(test::WsScript script, const char* endpoint_variable, providers::TranscriptionProvider& provider,
                       providers::TranscriptionRequest request) {
    test::WebSocketStandIn server(std::move(script));
    test::ScopedEnv endpoint(endpoint_variable, server.base_url());
    Run r{provider.transcribe(std::move(request)), {}};
    r.connections = server.connections();
    return r;
}

}  // namespace sorvanta::transcription::cloud::streaming_test
