#pragma once
namespace sorvanta::audio {
// The voice-activity scorer: the embedded neural model or the energy (RMS) scorer.
enum class VadEngine { Neural, Rms };
}  // namespace sorvanta::audio
