#pragma once

#include <string>

// The test program's private X server, where one could start: Xvfb with two
// X screens of different sizes, which Qt shows as two monitors. Empty when
// the program runs on Qt's offscreen platform instead.
std::string HelperTestDisplay();
