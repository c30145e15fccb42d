// The inputs of bench/answer_sizes.sh: a short spoken recording, and a
// loopback speech service whose every answer is as large as the program
// accepts (16 MiB - 1 bytes of JSON, nearly all of it the transcript).
//
//   bench_answer_sizes write OUT.wav                    a few seconds of espeak-ng speech
//   bench_answer_sizes serve PORT_FILE [BYTES [WORDS]]  the stand-in, answering with BYTES bytes (default
//                                                       16 MiB - 1) of WORDS over and over (default a
//                                                       sentence of a report); writes its port, serves
//                                                       until killed
#include "platform/http.h"
#include "speech_stand_in.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace sorvanta;

namespace {

constexpr const char* kReportWords = "the quarterly report shows steady growth in every region ";

// {"text":"..."} of exactly `bytes` bytes (at least 12): `words` (plain
// ASCII, ending in a blank) over and over, as a long transcript is.
std::string answer_of(std::size_t bytes, const std::string& words) {
    const std::string head = R"({"text":")", tail = R"("})";
    std::string answer = head;
    answer.reserve(bytes);
    while (answer.size() + words.size() + tail.size() <= bytes) answer += words;
    answer.append(bytes - answer.size() - tail.size(), 'x');
    return answer + tail;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 3) {
        auto speech = bench::espeak_samples(150, "The quarterly report shows steady growth in every region.");
        return speech ? bench::write_wav_file(argv[2], *speech) : 1;
    }
    if (mode == "serve" && argc >= 3 && argc <= 5) {
        const std::size_t bytes = argc >= 4 ? std::stoul(argv[3]) : platform::http::kMaxAnswerBodyBytes - 1;
        const std::string words = argc == 5 ? argv[4] : kReportWords;
        if (words.empty()) return 2;
        return bench::serve_stand_in(argv[2], answer_of(bytes, words), std::chrono::milliseconds(0), 4);
    }
    std::fprintf(stderr, "usage: bench_answer_sizes write OUT.wav | serve PORT_FILE [BYTES [WORDS]]\n");
    return 2;
}
