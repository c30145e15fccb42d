#include "support/cloud_stand_in.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

namespace sorvanta::test {

CloudStandIn::CloudStandIn(const std::string& variable, const std::string& address)
    : server_([this](const RecordedRequest&) {
          std::lock_guard lock(mutex_);
          return answer_;
      }),
      env_(variable, address.empty() ? server_.base_url() : address + ":" + std::to_string(server_.port())) {}

void CloudStandIn::answer(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(response);
}

providers::TranscriptionRequest wav_request(double seconds) {
    const std::string wav = wav_bytes(sine(440, seconds, 3000));
    providers::TranscriptionRequest request;
    request.audio_path = "clip.wav";
    request.audio_data = std::vector<unsigned char>(wav.begin(), wav.end());
    return request;
}

const RecordedRequest::Part* form_part(const RecordedRequest& request, const std::string& name) {
    for (const auto& part : request.parts)
        if (part.name == name) return &part;
    return nullptr;
}

std::vector<std::string> form_part_names(const RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& part : request.parts) names.push_back(part.name);
    return names;
}

void expect_wav_part(const RecordedRequest& request, const std::string& name) {
    const auto* part = form_part(request, name);
    ASSERT_NE(part, nullptr) << name;
    EXPECT_EQ(part->filename, "audio.wav");
    EXPECT_EQ(part->content_type, "audio/wav");
    EXPECT_EQ(part->content.substr(0, 4), "RIFF");
}

}  // namespace sorvanta::test
