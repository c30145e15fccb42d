#pragma once
// The `audio` section: input-device choice, per-device overrides, muting and
// ducking, silence gaps and audio processing. This program uses only the
// meetings silence gap (the meeting import); every other key is a
// desktop-application preference that is read and written back unchanged.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/json.h"

namespace sorvanta::settings {

namespace json = platform::json;
using Json = json::Json;

enum class DeviceMode : std::uint8_t { system_default, specific, priority };  // "SystemDefault", "Specific", "Priority"
enum class SilenceGap : std::uint8_t { short_gap, long_gap, custom };           // "short", "long", "custom"
enum class ApmPreset : std::uint8_t { balanced, meeting, whisper, custom };
enum class OverrideMode : std::uint8_t { inherit, on, off };

std::string_view to_string(DeviceMode mode);
std::string_view to_string(SilenceGap gap);
std::string_view to_string(OverrideMode mode);

struct PriorityDevice {
    std::string id;
    std::string name;
    bool operator==(const PriorityDevice&) const = default;
};

struct AudioDeviceProfile {
    std::string device_name;                                   // deviceName
    OverrideMode instant_recording_mode = OverrideMode::inherit;  // instantRecordingMode
    OverrideMode mute_system_audio = OverrideMode::inherit;       // muteSystemAudio
    OverrideMode mute_system_audio_auto = OverrideMode::inherit;  // muteSystemAudioAuto
    OverrideMode pause_media = OverrideMode::inherit;             // pauseMedia
    OverrideMode pause_media_auto = OverrideMode::inherit;        // pauseMediaAuto
    bool operator==(const AudioDeviceProfile&) const = default;
};

struct OutputDeviceProfile {
    std::string device_name;                                      // deviceName
    OverrideMode mute_system_audio = OverrideMode::inherit;       // muteSystemAudio
    OverrideMode mute_system_audio_auto = OverrideMode::inherit;  // muteSystemAudioAuto
    OverrideMode reduce_volume = OverrideMode::inherit;           // reduceVolume
    bool operator==(const OutputDeviceProfile&) const = default;
};

// 30 keys.
struct AudioSettings {
    DeviceMode device_mode = DeviceMode::system_default;       // deviceMode
    std::optional<std::string> specific_device_id;             // specificDeviceId
    std::optional<std::string> specific_device_name;           // specificDeviceName
    std::vector<PriorityDevice> priority_devices;              // priorityDevices
    bool priority_fallback_to_system_default = true;           // priorityFallbackToSystemDefault
    bool noise_suppression = false;                            // noiseSuppression (the loader always returns false)
    bool mute_audio_while_recording = false;                   // muteAudioWhileRecording
    bool reduce_volume_while_recording = true;                 // reduceVolumeWhileRecording
    std::uint8_t reduce_volume_target_percent = 20;            // reduceVolumeTargetPercent
    bool pause_media_during_playback = false;                  // pauseMediaDuringPlayback
    bool mute_audio_in_auto_mode = false;                      // muteAudioInAutoMode
    bool pause_media_while_recording = true;                   // pauseMediaWhileRecording
    bool pause_media_in_auto_mode = true;                      // pauseMediaInAutoMode
    bool voice_activity_detection = true;                      // voiceActivityDetection
    bool instant_recording_mode = false;                       // instantRecordingMode
    SilenceGap auto_silence_gap = SilenceGap::short_gap;       // autoSilenceGap
    std::uint32_t auto_silence_gap_custom_ms = 400;            // autoSilenceGapCustomMs
    SilenceGap meetings_silence_gap = SilenceGap::short_gap;   // meetingsSilenceGap
    std::uint32_t meetings_silence_gap_custom_ms = 240;        // meetingsSilenceGapCustomMs
    std::map<std::string, AudioDeviceProfile> device_profiles;          // deviceProfiles
    std::map<std::string, OutputDeviceProfile> output_device_profiles;  // outputDeviceProfiles
    bool notify_device_changes = false;                        // notifyDeviceChanges
    bool echo_cancellation = true;                             // echoCancellation
    bool dictation_echo_cancellation = false;                  // dictationEchoCancellation
    bool disable_aec_on_headphones = false;                    // disableAecOnHeadphones
    bool high_pass_filter = true;                              // highPassFilter
    bool adaptive_gain = false;                                // adaptiveGain
    bool noise_suppression_realtime = false;                   // noiseSuppressionRealtime
    bool whisper_mode = false;                                 // whisperMode
    ApmPreset apm_preset = ApmPreset::balanced;                // apmPreset
    bool operator==(const AudioSettings&) const = default;
};

// All 30 keys, optional texts as null, profiles with every key.
Json write_audio_settings(const AudioSettings& audio);
// The stored `audio` value completed from the written defaults, then read
// (object: unknown keys ignored; array: exactly the 30 values).
std::expected<AudioSettings, std::string> deserialize_audio_section(Json value);

// The older single-value input-device choice, {"type": "SystemDefault" |
// "Specific" (+ "id") | "Priority" (+ "devices", "fallbackToSystemDefault")}.
struct DeviceSelectionMode {
    struct SystemDefault {
        bool operator==(const SystemDefault&) const = default;
    };
    struct Specific {
        std::string id;
        bool operator==(const Specific&) const = default;
    };
    struct Priority {
        std::vector<PriorityDevice> devices;
        bool fallback_to_system_default = true;
        bool operator==(const Priority&) const = default;
    };
    std::variant<SystemDefault, Specific, Priority> kind;
};
std::expected<DeviceSelectionMode, std::string> read_device_selection_mode(const Json& value);

// "on" for true, "off" for false, "inherit" for anything else or nothing.
std::string_view legacy_bool_to_override(const Json* value);
// One legacy output profile ({deviceName, autoMute, autoMuteAutoMode,
// autoReduceVolume}) in the override form; a value that is not an object
// converts as an empty one.
std::pair<std::string, Json> legacy_output_profile_override(const std::string& key, const Json& profile);

// The audio settings, after converting once (and writing back) the legacy
// `deviceConfig` form and legacy output-device profiles; never fails;
// `noiseSuppression` is always false.
AudioSettings load_audio_settings();

}  // namespace sorvanta::settings
