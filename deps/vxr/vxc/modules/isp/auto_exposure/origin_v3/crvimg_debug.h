#pragma once

// The exposure algorithm's per-frame debug text as a SubRip subtitle file:
// text collected during a frame becomes one numbered entry whose time span
// is that frame's slot at 33.333 ms a frame, so it can be laid over a
// recording of the processed video.
//
// The file "subtitlesLog.srt" is opened by that plain name, so it lies in
// the process's working folder. It is created anew for frame 1 and grows by
// one entry per frame; nothing else removes or rotates it.
//
// The pending text is one process-wide buffer without a lock: appends and
// log_print must come from one thread at a time.

#include <cstdarg>
#include <cstddef>

namespace vxc {
namespace origin_v3 {

constexpr size_t kSubtitleBufferSize = 10240;
constexpr char kSubtitleLogName[] = "subtitlesLog.srt";

// Formats printf-style (cut to 255 characters) and appends the text and a
// newline to the pending buffer, each cut to the room left.
void concat_print_impl(const char* format, va_list args);
void concat_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the pending text as the entry of frame n (counted from 1) and
// empties the buffer. Returns 0 when written; 1 when the file cannot be
// opened (the text stays for the next entry).
int log_print(int n);

// The pending text (for inspection).
const char* SubtitlePending();

}  // namespace origin_v3
}  // namespace vxc
