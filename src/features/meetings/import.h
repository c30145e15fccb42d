#pragma once
// Importing an audio file as a new meeting: the meeting, its folder and notes
// file and one audio source are created; unless told not to, the decoded
// speech is cut at pauses and transcribed one segment at a time (each
// finished segment is stored at once), the transcript file is written and a
// language model titles the meeting.
//
// Whether it can start at all (a regular file; the provider, built by the
// caller before this is called) is checked before anything is written. What
// was written before a later failure stays (the notes file, the audio
// source, the segments stored so far) and the meeting is marked "failed";
// the error then ends with " (meeting {id} kept as failed)".
// While the import runs it holds its meeting's import lock, so that a killed
// import is marked "failed" by the next `meetings` command. A failing
// segment, transcript file or title never ends the import, but an import
// whose every segment failed does.
//
// Blocks the calling thread; decoding and voice activity run on the
// blocking pool.
#include "features/meetings/auto_title.h"
#include "features/meetings/file_manager.h"
#include "features/meetings/records.h"
#include "features/persistence/database.h"
#include "features/providers/provider.h"
#include "features/settings/audio_settings.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::meetings {

// "File not found: {FILE}" when it cannot be looked up, "Not a regular file:
// {FILE}" for a folder, a pipe or a device.
std::expected<void, std::string> check_import_file(const std::filesystem::path& file);

struct ImportRequest {
    std::filesystem::path file;
    std::string name;                   // see import_meeting_name
    std::optional<std::string> folder;  // a folder id
    std::optional<std::string> language;
};

// What the import reports while it runs, in the order it happens.
struct ImportProgress {
    // A segment's request failed: "Segment {i}/{N} failed: {error}".
    std::function<void(std::string_view line)> segment_failed;
    // A segment was transcribed (1-based index, count).
    std::function<void(std::size_t index, std::size_t total)> segment_transcribed;
    // The transcript file could not be written; the import goes on.
    std::function<void(std::string_view error)> transcript_not_written;
};

struct ImportedMeeting {
    enum class Outcome { not_transcribed, no_speech, transcribed };
    std::string id;
    double duration_s = 0;
    Outcome outcome = Outcome::not_transcribed;
    // The stored segments, when transcribed.
    std::vector<MeetingSegment> segments;
};

// Runs the import. `provider` is null for an import that only stores the
// audio source (nothing is transcribed); speech is cut at the configured
// pause (import_silence_gap_ms); `title_chat` is empty when no
// language model can title the meeting. The failure is the text the user
// sees after "Error: ".
std::expected<ImportedMeeting, std::string> import_meeting(const persistence::Database& db,
                                                           const ImportRequest& request,
                                                           const providers::ProviderPtr& provider,
                                                           const AutoTitleChat& title_chat,
                                                           const ImportProgress& progress);

// --name when given (even empty); else the file's stem when it is UTF-8;
// else "Imported meeting".
std::string import_meeting_name(const std::optional<std::string>& name, const std::filesystem::path& file);

// UTC in RFC 3339 with "+00:00" and a fraction only when needed; none when
// the time lies outside what the clock can represent.
std::optional<std::string> file_time_rfc3339(const FileTime& time);

// The pause that ends a speech segment: short 800 ms, long 1500 ms, custom
// the configured value but at least 300 ms.
std::uint32_t import_silence_gap_ms(const settings::AudioSettings& audio);

}  // namespace sorvanta::meetings
