#pragma once

namespace appshell_test {

// The one application object of the test process: a RurevaApplication over
// private HOME and XDG folders, created on first use.
void EnsureTestApp();
// The private folder that stands in for the user's home.
const char* TestHome();

}  // namespace appshell_test
