#pragma once

// The system log: one line per call, for messages that belong to the
// machine's log rather than the program's own.

namespace foundation {

// Formats like printf and writes the result as one line.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace foundation
