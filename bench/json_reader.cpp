// The strict JSON reader (duplicate keys refused, as every service answer
// and store is read) on answers shaped to be slow: an array of many empty
// objects, where each object's end used to cost a scan of its parent. The
// program has the parts bench/json_reader.sh runs as separate processes:
//   bench_json_reader parse MIB RUNS      reads `{"text":"ok","x":[{},{},…]}` of MIB MiB RUNS times in this
//                                         process; prints the median and the fastest in ms
//   bench_json_reader serve PORT_FILE     a speech service answering every POST with 16 MiB − 1 byte of
//                                         that shape; writes its port to PORT_FILE, serves until killed
//   bench_json_reader write OUT           writes OUT: 2 s of espeak-ng speech (16 kHz mono 16-bit WAV)
#include "platform/heap.h"
#include "platform/json/json.h"
#include "speech_stand_in.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace sorvanta;

namespace {

// `{"text":"ok","x":[{},{},…,{}]}` of exactly `size` bytes (at least 22).
std::string many_objects(std::size_t size) {
    std::string text = R"({"text":"ok","x":[)";
    const std::string tail = "]}";
    text.reserve(size);
    while (text.size() + 3 + tail.size() <= size) text += "{},";
    if (text.size() + 2 + tail.size() <= size) text += "{}";
    else text.pop_back();  // the last comma
    text += tail;
    text.append(size - text.size(), ' ');  // white space after the document is allowed
    return text;
}

int time_parse(double mib, int runs) {
    const std::string text = many_objects(static_cast<std::size_t>(mib * 1024 * 1024));
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto value = platform::json::parse_json_text(text, platform::json::DuplicateKeys::refuse);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (!value || (*value)["text"] != "ok") {
            std::fprintf(stderr, "the answer did not read back: %s\n", value ? "wrong text" : value.error().c_str());
            return 1;
        }
        ms.push_back(took.count());
    }
    std::ranges::sort(ms);
    std::printf("%.1f %.1f\n", ms[ms.size() / 2], ms.front());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::configure_heap();  // as the program sets its heap up
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "parse" && argc == 4) return time_parse(std::atof(argv[2]), std::atoi(argv[3]));
    if (mode == "serve" && argc == 3)
        return bench::serve_stand_in(argv[2], many_objects(16 * 1024 * 1024 - 1), std::chrono::milliseconds(0), 4);
    if (mode == "write" && argc == 3) {
        auto speech = bench::espeak_samples(160, "Please send the quarterly report to the whole team.");
        return speech ? bench::write_wav_file(argv[2], *speech) : 1;
    }
    std::fprintf(stderr, "usage: bench_json_reader parse MIB RUNS | serve PORT_FILE | write OUT\n");
    return 2;
}
