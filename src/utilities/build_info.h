#pragma once

// Identity of this build, fixed when the program is built.
extern const char* const version_num;  // dotted version, e.g. "2.2.5"
extern const char* const version_str;  // display name, a blank and the dotted version
extern const char* const build_num;    // build number, e.g. "25"
extern const char* const commit_id;    // "Commit: " and the source revision
extern const char* const app_channel;  // distribution channel label
extern const char* const app_traffic;  // release track label
