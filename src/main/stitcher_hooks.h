#pragma once

namespace Rureva {

// Gives the forbidden-area editor the panorama stitcher.
void InstallStitcherHooks();

}  // namespace Rureva
