#pragma once
// The Silero model holds two networks, one for 16 kHz and one for 8 kHz
// audio, behind a test of its `sr` input: its main graph compares `sr` with
// 16000 and runs one of two branch graphs. The program always scores 16 kHz
// audio, so the 8 kHz network only costs time when a session is built
// (about a third of it). This rewrites the model in memory with the 16 kHz
// branch as its main graph, wired to the same inputs and outputs (`sr`
// stays an input, unused), so a session computes the same scores bit for
// bit from the same operators.
//
// The network also tests the shapes of its own tensors (batched or not, a
// time step to squeeze away) with nested graphs that run on every frame and
// cost about a fifth of its time. The scorer always feeds one frame and one
// state of a single batch, so those two inputs are declared with exactly
// those shapes: the runtime then settles the tests once, when it builds the
// session, and every frame runs the same operators on the same values.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvanta::audio {

// The model with its 16 kHz branch as the main graph, its `input` declared
// as [1, frame_input] and its `state` as [2, 1, 128] wherever the model
// allows those shapes; nothing when the model is not shaped that way (then
// the model is used as it is).
std::optional<std::vector<unsigned char>> silero_16k_graph(std::span<const unsigned char> model, int64_t frame_input);

}  // namespace sorvanta::audio
