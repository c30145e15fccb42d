/*
 * Builds the text the user sees for an LlmError; the network, stream, API and parse kinds get a
 * fixed prefix, the API one with its status.
 */
#include "features/llm/llm_error.h"

namespace sorvanta::llm {

std::string LlmError::display() const {
    switch (kind) {
        case Kind::Network: return "Network error: " + message;
        case Kind::Stream: return "Stream error: " + message;
        case Kind::Api: return "API error (" + std::to_string(status) + "): " + message;
        case Kind::Parse: return "Failed to parse response: " + message;
        case Kind::NotConfigured:
        case Kind::Unavailable:
        case Kind::EmptyResponse:
        case Kind::Hosted:
        case Kind::LocalServer: break;
    }
    // The remaining kinds carry their whole text in the message.
    return message;
}

}  // namespace sorvanta::llm
