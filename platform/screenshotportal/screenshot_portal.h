#pragma once

// Screenshots through the desktop portal (org.freedesktop.portal.Desktop on
// the session bus). A Wayland compositor shows no client the screen; it
// hands a picture of the whole desktop to the portal, which passes it on as
// a file. The bus is found from DBUS_SESSION_BUS_ADDRESS or the runtime
// folder's "bus" socket, never by starting one.

#include <QtCore/QString>
#include <QtGui/QImage>

namespace screenshotportal {

enum class Outcome {
  kTaken,      // `image` holds the whole desktop
  kNoPortal,   // no session bus, or no portal on it
  kCancelled,  // the portal answered that the user cancelled
  kFailed,     // the portal ended the request another way, or refused the call
  kNoAnswer,   // no answer before the deadline; the request was closed
  kRefused,    // the answer named no picture this program accepts
};

struct Result {
  Outcome outcome = Outcome::kNoPortal;
  QImage image;
  QString detail;  // why, for the log
};

// The portal's bus name is owned or can be started on demand.
bool PortalPresent();

// Asks the portal for a picture of the whole desktop without a dialog and
// waits for its answer for at most `timeout_ms`, handling events meanwhile
// (GUI thread). The picture is read only from a regular file of this user
// under the temporary, runtime or pictures folder, as a PNG of bounded
// size; the file is removed afterwards only where it lies under the
// temporary or runtime folder.
Result TakeScreenshot(int timeout_ms);

const char* OutcomeName(Outcome outcome);

}  // namespace screenshotportal
