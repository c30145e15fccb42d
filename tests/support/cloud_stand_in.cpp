#include "support/cloud_stand_in.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace sorvanta::test {

CloudStandIn::CloudStandIn(const std::string& variable, const std::string& address)
    : server_([this](const RecordedRequest&) {
          std::lock_guard lock(mutex_);
          return answer_;
      }) {
    if (!variable.empty())
        env_.emplace(variable, address.empty() ? server_.base_url() : address + ":" + std::to_string(server_.port()));
}

void CloudStandIn::answer(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(response);
}

Exchange round_trip(const std::string& variable, ScriptedResponse answer, const MakeClient& make,
                    providers::TranscriptionRequest request, log::Level level) {
    CloudStandIn service(variable);
    service.answer(std::move(answer));
    LogCapture log(level);
    auto outcome = make()->transcribe(std::move(request));
    return {std::move(outcome), service.requests(), log.take()};
}

const RecordedRequest::Part* form_part(const RecordedRequest& request, const std::string& name) {
    // Returns the first part with that name; later duplicates are ignored.
    for (const auto& part : request.parts)
        if (part.name == name) return &part;
    return nullptr;
}

std::vector<std::string> form_part_names(const RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& part : request.parts) names.push_back(part.name);
    return names;
}

std::vector<std::string> form_fields(const RecordedRequest& request, bool with_type) {
    std::vector<std::string> fields;
    for (const auto& part : request.parts) {
        // A part without a file name is a plain field. Example: field "model" holding "x" gives
        // "model=x"; file part "file" named "audio.wav" of type "audio/wav" gives
        // "file=audio.wav;audio/wav" with with_type.
        if (part.filename.empty())
            fields.push_back(part.name + "=" + part.content);
        else
            fields.push_back(part.name + "=" + part.filename + (with_type ? ";" + part.content_type : ""));
    }
    return fields;
}

void expect_wav_part(const RecordedRequest& request, const std::string& name) {
    const auto* part = form_part(request, name);
    ASSERT_NE(part, nullptr) << name;
    EXPECT_EQ(part->filename, "audio.wav");
    EXPECT_EQ(part->content_type, "audio/wav");
    // substr on content shorter than four bytes returns all of it, so the check fails instead of
    // throwing.
    EXPECT_EQ(part->content.substr(0, 4), "RIFF");
}

}  // namespace sorvanta::test
