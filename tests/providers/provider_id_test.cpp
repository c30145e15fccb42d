#include "features/providers/provider_id.h"

#include <gtest/gtest.h>

namespace sorvanta::providers {
namespace {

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

TEST(ProviderTable, FactsOfEachProvider) {
    EXPECT_EQ(default_model(TranscriptionProviderId::Groq), "whisper-large-v3-turbo");
    EXPECT_EQ(default_model(TranscriptionProviderId::Cloudflare), "@cf/deepgram/nova-3");
    EXPECT_FALSE(default_model(TranscriptionProviderId::Baseten));
    EXPECT_FALSE(default_model(TranscriptionProviderId::SorvantaCloud));

    const auto azure = upload_encoding(TranscriptionProviderId::AzureSpeech);
    EXPECT_TRUE(azure.wav);
    EXPECT_STREQ(azure.mime_type, "audio/wav");
    EXPECT_EQ(azure.bytes_per_second, 32000.0);
    const auto groq = upload_encoding(TranscriptionProviderId::Groq);
    EXPECT_FALSE(groq.wav);
    EXPECT_STREQ(groq.file_hint, "ogg");
    EXPECT_EQ(groq.bytes_per_second, 3000.0);

    for (auto id : kAllProviderIds)
        EXPECT_EQ(prefixes_chunk_speakers(id), id == TranscriptionProviderId::AzureSpeech) << as_str(id);
    EXPECT_EQ(production_base_url(TranscriptionProviderId::OpenAi), "https://api.openai.com");
    EXPECT_EQ(production_base_url(TranscriptionProviderId::Groq), "https://api.groq.com");
}

TEST(ProviderTable, CommandLineLists) {
    EXPECT_EQ(provider_list_text(ProviderList::accepted),
              "sorvanta_cloud, apple_speech, groq, openai, meta, cloudflare, deepgram, soniox, baseten, mistral, "
              "elevenlabs, speechmatics, gradium, cartesia, sarvam, azure_speech, assemblyai, local");
    EXPECT_EQ(provider_list_text(ProviderList::help),
              "sorvanta_cloud, groq, openai, deepgram, soniox, cloudflare, baseten, mistral, cartesia, azure_speech, "
              "local");
}

}  // namespace
}  // namespace sorvanta::providers
