// The inputs of bench/parallel_answers.sh: recordings of a few minutes (one
// chunk) and of half an hour (several chunks, sent at once), and a loopback
// speech service whose every answer is one fixed JSON text of a chosen size.
//
//   bench_parallel_answers write OUT.wav MINUTES          espeak-ng speech with pauses
//   bench_parallel_answers serve PORT_FILE KIND BYTES     the stand-in, answering with BYTES bytes of
//                                                         KIND; writes its port, serves until killed
//
// KIND is `manyobj` ({"text":"ok","x":[{},{},...]}: the answer whose value
// costs the most for its size) or `text` ({"text":"..."}: a long
// transcript).
#include "speech_stand_in.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using namespace sorvanta;

namespace {

// {"text":"ok","x":[{},{},...]} of exactly `bytes` bytes (at least 20): as
// many empty objects as fit, the rest blanks before the array closes.
std::string many_objects(std::size_t bytes) {
    const std::string head = R"({"text":"ok","x":[)", tail = "]}";
    std::string answer = head;
    answer.reserve(bytes);
    if (answer.size() + 2 + tail.size() <= bytes) answer += "{}";
    while (answer.size() + 3 + tail.size() <= bytes) answer += ",{}";
    answer.append(bytes - answer.size() - tail.size(), ' ');
    return answer + tail;
}

// {"text":"..."} of exactly `bytes` bytes (at least 12): words and spaces.
std::string long_text(std::size_t bytes) {
    const std::string head = R"({"text":")", tail = R"("})";
    const std::string words = "the quarterly report shows steady growth in every region ";
    std::string answer = head;
    answer.reserve(bytes);
    while (answer.size() + words.size() + tail.size() <= bytes) answer += words;
    answer.append(bytes - answer.size() - tail.size(), 'x');
    return answer + tail;
}

std::optional<std::string> answer_of(const std::string& kind, std::size_t bytes) {
    if (kind == "manyobj" && bytes >= 20) return many_objects(bytes);
    if (kind == "text" && bytes >= 12) return long_text(bytes);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return bench::write_talk(argv[2], std::atof(argv[3]));
    if (mode == "serve" && argc == 5) {
        auto answer = answer_of(argv[3], std::strtoull(argv[4], nullptr, 10));
        if (!answer) {
            std::fprintf(stderr, "unknown answer kind or too few bytes\n");
            return 2;
        }
        return bench::serve_stand_in(argv[2], std::move(*answer), std::chrono::milliseconds(0), 16);
    }
    std::fprintf(stderr, "usage: bench_parallel_answers write OUT.wav MINUTES | serve PORT_FILE manyobj|text BYTES\n");
    return 2;
}
