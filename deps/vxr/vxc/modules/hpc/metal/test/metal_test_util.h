#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "llog/llog.h"
#include "llog/log_capture.h"

namespace metal_test {

using LogCapture = crv::testing::LogCapture;

}  // namespace metal_test
