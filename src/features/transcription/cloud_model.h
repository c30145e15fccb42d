#pragma once
// Model ids of the product's own cloud service.
#include <string>
#include <string_view>

namespace sorvanta::transcription {

enum class CloudModelFamily { Default, Batch, Other };

CloudModelFamily classify_cloud_model(std::string_view model);
// "sorvanta-cloud-default-v2".
std::string default_cloud_model_id();
// The id to send: Default family and empty -> the default id, Batch family ->
// "sorvanta-cloud-batch", anything else unchanged.
std::string resolve_cloud_model(std::string_view model);

}  // namespace sorvanta::transcription
