// The provider table is checked for what it can get wrong: ids that collide
// or do not read back, rows out of step with the enumeration, addresses the
// clients cannot append a path to, lists that miss or repeat a provider.
#include "features/providers/provider_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace sorvanta::providers {
namespace {

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto comma = text.find(", ", from);
        out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 2;
    }
    return out;
}

TEST(ProviderIds, TextsAliasesAndLimits) {
    EXPECT_EQ(as_str(TranscriptionProviderId::SorvantaCloud), "sorvanta_cloud");
    EXPECT_EQ(as_str(TranscriptionProviderId::AzureSpeech), "azure_speech");
    for (auto id : kAllProviderIds) EXPECT_EQ(provider_id_from_str(as_str(id)), id);
    EXPECT_EQ(provider_id_from_str("local_whisper"), TranscriptionProviderId::Local);
    EXPECT_EQ(provider_id_from_str("Groq"), std::nullopt);
    EXPECT_EQ(provider_id_from_str(" groq"), std::nullopt);
    EXPECT_EQ(upload_limit_bytes(TranscriptionProviderId::Sarvam), 232000u);
    EXPECT_EQ(upload_limit_bytes(TranscriptionProviderId::Mistral), std::nullopt);
}

// Every row is read by the enumeration's value, and its id names the
// provider's SORVANTA_ENDPOINT_<ID> variable: ids are distinct even in upper
// case and hold only what a variable name may.
TEST(ProviderTable, RowsFollowTheEnumerationAndIdsAreDistinctNames) {
    std::set<std::string> variables;
    for (std::size_t i = 0; i < kAllProviderIds.size(); ++i) {
        const auto id = kAllProviderIds[i];
        const std::string text(as_str(id));
        SCOPED_TRACE(text);
        EXPECT_EQ(static_cast<std::size_t>(id), i);
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }));
        EXPECT_NE(text, "local_whisper");  // the alias must not shadow a row
        std::string variable;
        for (char c : text) variable.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        EXPECT_TRUE(variables.insert(variable).second) << "two providers share SORVANTA_ENDPOINT_" << variable;
    }
}

TEST(ProviderTable, FactsTheClientsAndThePipelineRelyOn) {
    for (auto id : kAllProviderIds) {
        const std::string text(as_str(id));
        SCOPED_TRACE(text);
        // On-device providers send nothing anywhere.
        if (is_on_device(id)) {
            EXPECT_EQ(upload_limit_bytes(id), std::nullopt);
            EXPECT_EQ(production_base_url(id), "");
            EXPECT_EQ(default_model(id), std::nullopt);
        }
        // The clients append paths to the base address.
        const std::string url(production_base_url(id));
        if (!url.empty()) {
            EXPECT_TRUE(url.starts_with("https://") || url.starts_with("wss://")) << url;
            const auto host = url.substr(url.find("://") + 3);
            EXPECT_FALSE(host.empty());
            EXPECT_EQ(host.find('/'), std::string::npos) << url;
            // Only a host template holds "{}", once, where the model id goes.
            const auto hole = host.find("{}");
            EXPECT_EQ(hole != std::string::npos, id == TranscriptionProviderId::Baseten) << url;
            if (hole != std::string::npos) {
                EXPECT_EQ(host.find("{}", hole + 1), std::string::npos) << url;
            }
        }
        if (const auto limit = upload_limit_bytes(id)) {
            EXPECT_GT(*limit, 0u);
        }
        if (const auto model = default_model(id)) {
            ASSERT_FALSE(model->empty());
            EXPECT_FALSE(std::isspace(static_cast<unsigned char>(model->front())) ||
                         std::isspace(static_cast<unsigned char>(model->back())))
                << *model;
        }
        // The label matches the bytes: WAV is 16 kHz 16-bit mono, everything else Opus in Ogg.
        const auto enc = upload_encoding(id);
        EXPECT_EQ(std::string(enc.mime_type), std::string("audio/") + enc.file_hint);
        EXPECT_EQ(std::string(enc.file_hint), enc.wav ? "wav" : "ogg");
        EXPECT_EQ(enc.bytes_per_second, enc.wav ? 16000.0 * 2 : 3000.0);
        // Azure alone takes WAV, and numbers its speakers per request.
        EXPECT_EQ(enc.wav, id == TranscriptionProviderId::AzureSpeech);
        EXPECT_EQ(prefixes_chunk_speakers(id), id == TranscriptionProviderId::AzureSpeech);
    }
    // Their model comes from elsewhere: the deployment, the account.
    EXPECT_FALSE(default_model(TranscriptionProviderId::Baseten));
    EXPECT_FALSE(default_model(TranscriptionProviderId::SorvantaCloud));
}

TEST(ProviderTable, CommandLineLists) {
    EXPECT_EQ(provider_list_text(ProviderList::accepted),
              "sorvanta_cloud, apple_speech, groq, openai, meta, cloudflare, deepgram, soniox, baseten, mistral, "
              "elevenlabs, speechmatics, gradium, cartesia, sarvam, azure_speech, assemblyai, local");
    EXPECT_EQ(provider_list_text(ProviderList::help),
              "sorvanta_cloud, groq, openai, deepgram, soniox, cloudflare, baseten, mistral, cartesia, azure_speech, "
              "local");

    // The accepted list names every provider once; the help list names
    // providers only, none twice.
    auto accepted = split_list(provider_list_text(ProviderList::accepted));
    std::vector<std::string> all;
    for (auto id : kAllProviderIds) all.emplace_back(as_str(id));
    std::sort(accepted.begin(), accepted.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(accepted, all);
    auto help = split_list(provider_list_text(ProviderList::help));
    for (const auto& text : help) EXPECT_TRUE(provider_id_from_str(text)) << text;
    std::sort(help.begin(), help.end());
    EXPECT_EQ(std::adjacent_find(help.begin(), help.end()), help.end());
}

}  // namespace
}  // namespace sorvanta::providers
