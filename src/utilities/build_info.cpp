/*
 * Fills the build identity strings from macros that the build may define, with a fallback for each
 * one left undefined.
 */
#include "utilities/build_info.h"

#ifndef VEYRA_VERSION_NUM
#define VEYRA_VERSION_NUM "0.0.0"
#endif
#ifndef VEYRA_BUILD_NUM
#define VEYRA_BUILD_NUM "0"
#endif
#ifndef VEYRA_COMMIT
#define VEYRA_COMMIT "unknown"
#endif
#ifndef VEYRA_APP_CHANNEL
#define VEYRA_APP_CHANNEL "local_test"
#endif
#ifndef VEYRA_APP_TRAFFIC
#define VEYRA_APP_TRAFFIC "alpha"
#endif

// Constants at namespace scope are file-local by default; the header's extern declarations make
// these visible to other files.
const char* const version_num = VEYRA_VERSION_NUM;
const char* const version_str = "Corvana Veyra Controller " VEYRA_VERSION_NUM;
const char* const build_num = VEYRA_BUILD_NUM;
const char* const commit_id = "Commit: " VEYRA_COMMIT;
const char* const app_channel = VEYRA_APP_CHANNEL;
const char* const app_traffic = VEYRA_APP_TRAFFIC;
