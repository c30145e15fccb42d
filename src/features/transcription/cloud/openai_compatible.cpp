#include "features/transcription/cloud/openai_compatible.h"

#include "features/providers/endpoint.h"
#include "features/providers/keyterms.h"
#include "features/providers/request_audio.h"
#include "platform/log.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace sorvanta::transcription::cloud {
namespace {

constexpr const char* kTarget = "sorvanta::transcription::openai_compatible";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_wav(const std::vector<unsigned char>& b) {
    if (b.size() < 4) return false;
    std::string_view head(reinterpret_cast<const char*>(b.data()), 4);
    return head == "RIFF" || head == "RF64" || head == "BW64";
}

// Reads the answer strictly: an object with a string `text`, optional
// `language`, `duration` and `segments`; a repeated key is an error.
std::expected<providers::TranscriptionResult, std::string> parse_response(const std::string& body, std::optional<std::string>& language) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!doc.is_object()) return std::unexpected(std::string("invalid type: expected a JSON object"));
    providers::TranscriptionResult result;
    auto text = doc.find("text");
    if (text == doc.end()) return std::unexpected(std::string("missing field `text`"));
    if (!text->is_string()) return std::unexpected(std::string("invalid type for `text`: expected a string"));
    result.text = text->get<std::string>();
    if (auto it = doc.find("language"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(std::string("invalid type for `language`: expected a string"));
        language = it->get<std::string>();
    }
    if (auto it = doc.find("duration"); it != doc.end() && !it->is_null()) {
        if (!it->is_number()) return std::unexpected(std::string("invalid type for `duration`: expected a number"));
        result.duration_s = it->get<double>();
    }
    if (auto it = doc.find("segments"); it != doc.end() && !it->is_null()) {
        if (!it->is_array()) return std::unexpected(std::string("invalid type for `segments`: expected a sequence"));
        std::vector<providers::TranscriptionSegment> segments;
        for (const auto& s : *it) {
            if (!s.is_object()) return std::unexpected(std::string("invalid type for a segment: expected a JSON object"));
            for (const char* key : {"start", "end", "text"})
                if (!s.contains(key)) return std::unexpected("missing field `" + std::string(key) + "` in a segment");
            if (!s["start"].is_number() || !s["end"].is_number() || !s["text"].is_string())
                return std::unexpected(std::string("invalid type in a segment"));
            segments.push_back({s["text"].get<std::string>(), std::nullopt, s["start"].get<double>(), s["end"].get<double>()});
        }
        result.segments = std::move(segments);
    }
    return result;
}

// nlohmann keeps the last of two equal keys; a repeated key must be refused,
// so the raw text is scanned with the SAX interface first.
struct DuplicateKeyCheck : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::vector<std::string>> stack;
    bool duplicate = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        stack.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        auto& keys = stack.back();
        if (std::find(keys.begin(), keys.end(), k) != keys.end()) {
            duplicate = true;
            return false;
        }
        keys.push_back(k);
        return true;
    }
    bool end_object() override {
        stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::string openai_base_url() { return providers::endpoint(providers::TranscriptionProviderId::OpenAi) + "/v1"; }
std::string groq_default_base_url() { return providers::endpoint(providers::TranscriptionProviderId::Groq) + "/openai/v1"; }

std::expected<void, std::string> validate_base_url(const std::string& api_key, const std::string& model,
                                                   const std::string& base_url) {
    if (auto r = providers::validate_api_key_and_model(api_key, model); !r) return r;
    if (base_url.empty()) return std::unexpected(std::string("Base URL is required"));
    return {};
}

providers::TranscriptionOutcome transcribe_openai_compatible(providers::TranscriptionRequest request, const platform::http::Client& client,
                                                  const OpenAiCompatibleCall& call) {
    SV_LOG_DEBUG(kTarget, "Transcribing with {}: audio={}, model={}", call.display_name, platform::to_utf8_lossy(request.audio_path), call.model);

    bool send_as_is = request.audio_data && request.mime_type &&
                      (*request.mime_type == "audio/ogg" || *request.mime_type == "audio/opus") && request.file_extension &&
                      (lower(*request.file_extension) == "ogg" || lower(*request.file_extension) == "opus") &&
                      !is_wav(*request.audio_data);
    std::string upload;
    if (send_as_is) {
        upload.assign(request.audio_data->begin(), request.audio_data->end());
    } else {
        auto wav = providers::prepare_audio_for_provider(request);
        if (!wav) return std::unexpected(wav.error());
        upload.assign(wav->begin(), wav->end());
    }

    platform::http::Request http;
    http.method = "POST";
    http.url = call.url;
    std::string content_type = request.mime_type.value_or("audio/wav");
    if (!platform::http::valid_media_type(content_type))
        return std::unexpected(providers::TranscriptionError::invalid_audio("invalid media type: `" + content_type + "`"));
    http.form.push_back({"file", std::move(upload), "audio." + request.file_extension.value_or("wav"), content_type});
    http.form.push_back({"model", call.model, {}, {}});
    http.form.push_back({"response_format", call.response_format, {}, {}});
    std::optional<std::string> language = request.language ? request.language : call.default_language;
    if (language) http.form.push_back({call.use_language_list ? "languages[]" : "language", *language, {}, {}});
    if (request.prompt) {
        if (call.send_prompt_verbatim) {
            http.form.push_back({"prompt", *request.prompt, {}, {}});
        } else {
            auto [kept, skipped] = providers::filter_single_word_terms(*request.prompt);
            if (skipped > 0)
                SV_LOG_WARN(kTarget, "{}: skipped {} multi-word dictionary entries (not supported by Whisper)", call.display_name, skipped);
            if (kept) http.form.push_back({"prompt", *kept, {}, {}});
        }
    }
    SV_LOG_DEBUG(kTarget, "{} request: url={}, model={}, language={}, has_prompt={}", call.display_name, call.url, call.model,
                 language ? "Some(\"" + *language + "\")" : std::string("None"), request.prompt.has_value());
    http.headers.push_back({"Authorization", "Bearer " + call.api_key});
    if (call.session_token) http.headers.push_back({"X-Session-Token", *call.session_token});
    if (call.upload_timeout) {
        SV_LOG_DEBUG(kTarget, "{} upload timeout: {:.1f}s for {:.1f}s audio", call.display_name,
                     static_cast<double>(call.upload_timeout->count()) / 1000.0, request.audio_duration_s.value_or(0.0));
        http.timeout = call.upload_timeout;
    }

    auto response = client.send(http);
    if (!response) {
        if (response.error().kind == platform::http::Error::Kind::InvalidRequest)
            return std::unexpected(providers::TranscriptionError::configuration(response.error().message));
        return std::unexpected(providers::TranscriptionError::network(response.error().message));
    }
    if (response->status < 200 || response->status > 299) {
        SV_LOG_ERROR(kTarget, "{} API error: {} - {}", call.display_name, response->status, response->body);
        return std::unexpected(providers::TranscriptionError::api_answer(static_cast<uint16_t>(response->status), response->body));
    }
    DuplicateKeyCheck check;
    nlohmann::json::sax_parse(response->body, &check, nlohmann::json::input_format_t::json, false);
    if (check.duplicate)
        return std::unexpected(providers::TranscriptionError::api(0, "Failed to parse response: duplicate field in the JSON answer"));
    std::optional<std::string> detected;
    auto parsed = parse_response(response->body, detected);
    if (!parsed) return std::unexpected(providers::TranscriptionError::api(0, "Failed to parse response: " + parsed.error()));
    if (detected) SV_LOG_INFO(kTarget, "{} detected language: {}", call.display_name, *detected);
    SV_LOG_INFO(kTarget, "Transcription complete: {} chars, {:.1f}s", parsed->text.size(), parsed->duration_s);
    return std::move(*parsed);
}

OpenAiProvider::OpenAiProvider(std::string api_key, std::string model, std::optional<std::string> language,
                               platform::http::ClientPtr client)
    : api_key_(std::move(api_key)), model_(std::move(model)), language_(std::move(language)), client_(std::move(client)) {}

std::expected<void, std::string> OpenAiProvider::validate() const { return providers::validate_api_key_and_model(api_key_, model_); }

providers::TranscriptionOutcome OpenAiProvider::transcribe(providers::TranscriptionRequest request) {
    OpenAiCompatibleCall call;
    call.url = openai_base_url() + "/audio/transcriptions";
    call.api_key = api_key_;
    call.model = model_;
    call.response_format = model_ == "whisper-1" ? "verbose_json" : "json";
    call.use_language_list = model_ == "gpt-transcribe" || model_ == "gpt-live-transcribe";
    call.display_name = "OpenAI";
    call.default_language = language_;
    return transcribe_openai_compatible(std::move(request), *client_, call);
}

GroqProvider::GroqProvider(std::string api_key, std::string model, std::string base_url, std::optional<std::string> language,
                           platform::http::ClientPtr client)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      base_url_(std::move(base_url)),
      language_(std::move(language)),
      client_(std::move(client)) {}

std::expected<void, std::string> GroqProvider::validate() const { return validate_base_url(api_key_, model_, base_url_); }

providers::TranscriptionOutcome GroqProvider::transcribe(providers::TranscriptionRequest request) {
    OpenAiCompatibleCall call;
    call.url = base_url_ + "/audio/transcriptions";
    call.api_key = api_key_;
    call.model = model_;
    call.response_format = "verbose_json";
    call.display_name = "Groq";
    call.default_language = language_;
    return transcribe_openai_compatible(std::move(request), *client_, call);
}

}  // namespace sorvanta::transcription::cloud
