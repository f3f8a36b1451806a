#pragma once

// One line to the system log from C or C++, for code that has no access to
// the extension's own log.

#ifdef __cplusplus
extern "C" {
#endif

// Writes `text` as one line ("%s").
void apple_log(const char* text);
// Writes the level text, a blank and `text` as one line ("%s %s").
void apple_log_with_level(const char* level, const char* text);

#ifdef __cplusplus
}
#endif
