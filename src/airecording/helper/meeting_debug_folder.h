#pragma once

#include <QtCore/QString>

namespace Rureva {

// Where the recorder writes a meeting's raw audio when the debug dump is on:
// beside the meeting's folder, so that it is never uploaded with the slices.
// Deleting the meeting deletes it too.
inline QString MeetingDebugFolder(const QString& meeting_folder) { return meeting_folder + QStringLiteral("_debug"); }

}  // namespace Rureva
