/*
 * Formats a speech-model error for display, prefixing its kind except for Io and Other; the final
 * return covers a kind value outside the enumerators.
 */
#include "speech_models/error.h"

namespace sorvanta::speech_models {

std::string SpeechModelError::display() const {
    switch (kind) {
        case Kind::ModelNotFound: return "model not found: " + text;
        case Kind::Inference: return "inference error: " + text;
        case Kind::Audio: return "audio error: " + text;
        case Kind::Config: return "config error: " + text;
        case Kind::Io:
        case Kind::Other: return text;
    }
    return text;
}

}  // namespace sorvanta::speech_models
