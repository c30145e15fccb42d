/*
 * Maps a requested cloud model id onto the id actually sent. Ids in the default list collapse to
 * one default id, and ids in the batch list collapse to one batch id. Anything else passes
 * through.
 */
#include "features/transcription/cloud_model.h"

#include <array>

namespace sorvanta::transcription {

CloudModelFamily classify_cloud_model(std::string_view model) {
    static constexpr std::array<std::string_view, 6> kDefault = {
        "nova-3", "sorvanta-cloud-fast", "sorvanta-cloud-fast-v2", "sorvanta-cloud-accurate", "sorvanta-cloud-streaming",
        "sorvanta-cloud-default-v2"};
    static constexpr std::array<std::string_view, 4> kBatch = {
        "sorvanta-cloud-batch", "sorvanta-cloud-legacy-batch", "whisper-large-v3-turbo", "groq-whisper-large-v3-turbo-legacy"};
    // Matching is exact and case-sensitive, so an id that differs only in case or padding falls to
    // Other.
    for (auto id : kDefault)
        if (id == model) return CloudModelFamily::Default;
    for (auto id : kBatch)
        if (id == model) return CloudModelFamily::Batch;
    return CloudModelFamily::Other;
}

std::string default_cloud_model_id() { return "sorvanta-cloud-default-v2"; }

std::string resolve_cloud_model(std::string_view model) {
    switch (classify_cloud_model(model)) {
        case CloudModelFamily::Default: return default_cloud_model_id();
        case CloudModelFamily::Batch: return "sorvanta-cloud-batch";
        case CloudModelFamily::Other: break;
    }
    // Other ids pass through unchanged, except that an empty id also becomes the default.
    return model.empty() ? default_cloud_model_id() : std::string(model);
}

}  // namespace sorvanta::transcription
