#include "features/local_model/models_paths.h"

#include "features/paths/paths.h"
#include "features/settings/general_settings.h"
#include "platform/utf8.h"

namespace sorvanta::local_model {

std::expected<std::filesystem::path, std::string> models_dir() {
    // Without a settings file the default folder applies; looking it up must
    // not create the file (start-up checks the CUDA pack even for --help).
    std::error_code ec;
    auto settings_file = paths::settings_path();
    if (settings_file && std::filesystem::exists(*settings_file, ec)) {
        auto general = settings::load_general_settings();
        if (general.models_directory) {
            auto trimmed = platform::trim_white_space(*general.models_directory);
            if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
        }
    }
    auto home = paths::home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / ".sorvanta" / "models";
}

std::expected<std::filesystem::path, std::string> cuda_pack_dir_in_models() {
    auto models = models_dir();
    if (!models) return std::unexpected(models.error());
    return *models / kCudaPackRelativeDir;
}

std::expected<std::filesystem::path, std::string> cuda_pack_dir_in_data_dir() {
    auto data = paths::data_dir();
    if (!data) return std::unexpected(data.error());
    return *data / kCudaPackRelativeDir;
}

}  // namespace sorvanta::local_model
