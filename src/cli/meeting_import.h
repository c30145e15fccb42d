#pragma once
// `meetings import FILE`: an audio file becomes a new meeting with its folder
// and notes file and one audio source; unless told not to, its speech is cut
// at pauses and transcribed one segment at a time (each finished segment is
// stored at once), the transcript file is written, a language model titles
// the meeting, and the result is printed.
//
// Whether it can start at all (a regular file, a provider that resolves and
// configures) is checked before anything is written. What was written
// before a later failure stays (the notes file, the audio source, the
// segments stored so far) and the meeting is marked "failed"; while the
// import runs it holds its meeting's import lock, so that a killed import is
// marked "failed" by the next `meetings` command. A failing segment,
// transcript file or title never ends the import, but an import whose every
// segment failed does.
#include "cli/executor.h"
#include "cli/parsed.h"
#include "features/meetings/file_manager.h"
#include "features/settings/audio_settings.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvanta::cli {

std::expected<void, CommandError> run_meeting_import(const MeetingsCommand::Import& options, OutputFormat format);

// --name when given (even empty); else the file's stem when it is UTF-8;
// else "Imported meeting".
std::string import_meeting_name(const std::optional<std::string>& name, const std::filesystem::path& file);

// UTC in RFC 3339 with "+00:00" and a fraction only when needed; none when
// the time lies outside what the clock can represent.
std::optional<std::string> file_time_rfc3339(const meetings::FileTime& time);

// The pause that ends a speech segment: short 800 ms, long 1500 ms, custom
// the configured value but at least 300 ms.
std::uint32_t import_silence_gap_ms(const settings::AudioSettings& audio);

}  // namespace sorvanta::cli
