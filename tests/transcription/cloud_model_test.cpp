/*
 * Checks that classification matches a family only on the exact id, so case or a leading space
 * gives Other, and that resolving maps known legacy ids and the empty id to current ids while
 * passing unknown ids through unchanged.
 */
#include "features/transcription/cloud_model.h"

#include <gtest/gtest.h>

namespace sorvanta::transcription {
namespace {

TEST(CloudModels, ClassifyAndResolve) {
    EXPECT_EQ(classify_cloud_model("sorvanta-cloud-batch"), CloudModelFamily::Batch);
    EXPECT_EQ(classify_cloud_model("Sorvanta-Cloud-Batch"), CloudModelFamily::Other);
    EXPECT_EQ(classify_cloud_model(" sorvanta-cloud-batch"), CloudModelFamily::Other);
    EXPECT_EQ(resolve_cloud_model("nova-3"), "sorvanta-cloud-default-v2");
    EXPECT_EQ(resolve_cloud_model("groq-whisper-large-v3-turbo-legacy"), "sorvanta-cloud-batch");
    EXPECT_EQ(resolve_cloud_model(""), "sorvanta-cloud-default-v2");
    EXPECT_EQ(resolve_cloud_model("my-model"), "my-model");
    // Resolving is idempotent: a resolved id resolves to itself, so resolving twice is harmless.
    for (auto id : {"nova-3", "sorvanta-cloud-batch", "x"})
        EXPECT_EQ(resolve_cloud_model(resolve_cloud_model(id)), resolve_cloud_model(id));
    // A legacy id resolves into the Default family, so a resolved default id is never classified
    // as Other.
    EXPECT_EQ(classify_cloud_model(resolve_cloud_model("nova-3")), CloudModelFamily::Default);
}

}  // namespace
}  // namespace sorvanta::transcription
