#pragma once
// What the parts of decode_audio_file share: the rate every decoder
// delivers, the containers any of them may open, and the input checks. Only
// the audio-file units include this.
#include "features/audio/audio_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvanta::audio::detail {

inline constexpr uint32_t kTargetRate = 16000;
inline constexpr const char* kDecodeLog = "sorvanta::audio::audio_file";

// The demuxers that may read a file: the audio and media containers behind
// the supported extensions, nothing else. Playlists, concat lists, SDP,
// DASH manifests and image sequences name other files or streams, so a
// crafted file of that kind would make the decoder read what the user never
// gave it; they are refused by name before their header is read. FFmpeg
// matches each name against every alias of a demuxer ("mov" covers mp4, m4a
// and 3gp; "matroska" covers webm; "asf" covers wma and wmv).
inline constexpr const char* kFormatWhitelist = "wav,aiff,caf,asf,amr,amrnb,amrwb,mov,matroska,avi,mpegts,mpeg,mp3,aac,flac,ogg";

// "{system text} (os error {n})".
std::string os_error(int err);

// Checks that the file can be read at all, so that a missing or unreadable
// file is an I/O error rather than a probe failure.
std::optional<AudioFileError> check_readable(const std::string& path);
// Whether the path names a regular file: a pipe is emptied by the first of
// the decoders' opens and a device such as /dev/urandom never ends.
std::optional<AudioFileError> check_regular_file(const std::string& path);

// Room for `count` decoded samples, made once; a long recording's buffer
// sits on huge pages where the system offers them, which fills it with far
// fewer page faults.
void reserve_decoded(std::vector<int16_t>& samples, std::size_t count);

// The decoded samples (16 kHz) with their duration.
DecodedAudio finish_decoded(std::vector<int16_t> samples);

// The length of the audio as the container states it, read with the linked
// demuxers, or by the ffprobe program beside `ffmpeg`.
std::optional<double> probe_with_demuxer(const std::string& path);
std::optional<double> probe_with_ffprobe(const std::string& path);

}  // namespace sorvanta::audio::detail
