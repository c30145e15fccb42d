#pragma once
// The one error of the language-model requests: what went wrong, and the
// text that goes with it. `display()` gives the message the user sees and
// the metrics row classifies.
#include <cstdint>
#include <string>

namespace sorvanta::llm {

struct LlmError {
    enum class Kind {
        NotConfigured,  // "LLM not configured"
        Unavailable,    // the configured kind does not exist on this platform
        Network,        // "Network error: {}": the request got no answer
        Stream,         // "Stream error: {}": a streamed answer broke off
        Api,            // "API error ({}): {}": a status outside 2xx and the body
        Parse,          // "Failed to parse response: {}"
        EmptyResponse,  // an answer without text, in the service's words
        Hosted,         // the product's hosted AI refused, or its session is unusable
        LocalServer,    // the managed llama-server could not be started or used
    };
    Kind kind = Kind::Network;
    std::string message;       // the detail; the whole text for the kinds without a prefix
    long status = 0;  // with Api: the HTTP status as received

    static LlmError not_configured() { return {Kind::NotConfigured, "LLM not configured"}; }
    static LlmError unavailable(std::string text) { return {Kind::Unavailable, std::move(text)}; }
    static LlmError network(std::string detail) { return {Kind::Network, std::move(detail)}; }
    static LlmError stream(std::string detail) { return {Kind::Stream, std::move(detail)}; }
    static LlmError api(long status, std::string body) { return {Kind::Api, std::move(body), status}; }
    static LlmError parse(std::string detail) { return {Kind::Parse, std::move(detail)}; }
    static LlmError empty_response(std::string text) { return {Kind::EmptyResponse, std::move(text)}; }
    static LlmError hosted(std::string text) { return {Kind::Hosted, std::move(text)}; }
    static LlmError local_server(std::string text) { return {Kind::LocalServer, std::move(text)}; }

    std::string display() const;
    bool operator==(const LlmError&) const = default;
};

}  // namespace sorvanta::llm
