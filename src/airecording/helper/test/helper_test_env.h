#pragma once

#include <string>

// The test program's private X server, where one could start: one Xvfb
// screen of 1280x480 split into two RandR monitors side by side, the left
// 700x480 at 0,0 and the right 580x360 at 700,0, which Qt shows as two
// screens. Empty when the program runs on Qt's offscreen platform instead.
std::string HelperTestDisplay();
