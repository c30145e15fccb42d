#include "features/audio/silero_graph.h"

#include "platform/embedded.h"
#include "speech_models/onnx/ort.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvanta::audio {
namespace {

namespace ort = speech_models::ort;

std::vector<unsigned char> embedded_model() {
    auto data = embedded::silero_vad()[0].data;
    return {data.begin(), data.end()};
}

// The scores of the rewritten model are checked against the whole model in
// the scorer's tests; here: the rewrite happens, keeps the model's interface
// with the frame and the state fixed to the scorer's shapes, and leaves
// alone anything that is not the expected test of `sr`.
TEST(Silero16kGraph, KeepsTheInterfaceAndDropsTheOtherNetwork) {
    test::load_ort_or_fail();
    const auto model = embedded_model();
    const auto rewritten = silero_16k_graph(model, 576);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_LT(rewritten->size(), model.size() * 2 / 3);

    auto options = ort::SessionOptions::create();
    ASSERT_TRUE(options.has_value()) << options.error();
    auto whole = ort::Session::from_memory(model, *options);
    auto only = ort::Session::from_memory(*rewritten, *options);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    ASSERT_TRUE(only.has_value()) << only.error();
    EXPECT_EQ(only->input_names(), whole->input_names());
    EXPECT_EQ(only->output_names(), whole->output_names());
    ASSERT_EQ(only->input_infos().size(), 3u);
    EXPECT_EQ(ort::describe(whole->input_infos()[0]), "tensor(float)[-1,-1]");
    EXPECT_EQ(ort::describe(only->input_infos()[0]), "tensor(float)[1,576]");
    EXPECT_EQ(ort::describe(whole->input_infos()[1]), "tensor(float)[2,-1,128]");
    EXPECT_EQ(ort::describe(only->input_infos()[1]), "tensor(float)[2,1,128]");
    EXPECT_EQ(ort::describe(only->input_infos()[2]), ort::describe(whole->input_infos()[2]));
}

TEST(Silero16kGraph, AnythingElseIsLeftAsItIs) {
    const auto model = embedded_model();
    // The test's constant turned into 8000 (the same length as a varint):
    // the branch taken is no longer the one for 16 kHz.
    auto other_rate = model;
    const std::vector<unsigned char> rate = {0x3a, 0x02, 0x80, 0x7d};  // packed int64 16000
    auto at = std::search(other_rate.begin(), other_rate.end(), rate.begin(), rate.end());
    ASSERT_NE(at, other_rate.end());
    at[2] = 0xc0;
    at[3] = 0x3e;
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated", std::vector<unsigned char>(model.begin(), model.begin() + 4096)},
        {"not a model", std::vector<unsigned char>(64, 0xff)},
        {"no graph", {0x08, 0x08}},
        {"another rate", other_rate},
    };
    for (const auto& c : cases) EXPECT_FALSE(silero_16k_graph(c.bytes, 576).has_value()) << c.name;
}

}  // namespace
}  // namespace sorvanta::audio
