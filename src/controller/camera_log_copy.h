#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

namespace Rureva {

// Keeps the camera extension's logs with the application's: among the
// "*.log" files of `source_dir` whose path contains "system_extension.log",
// one created 10 or more calendar days before `now` is deleted, and one
// modified on the day of `now` is copied (replacing an earlier copy) into
// `target_dir`; the others stay where they are. `target_dir` is not
// created. A file system that does not record creation times counts a
// file as created when it was last modified.
void CopyExtensionLogs(const QString& source_dir, const QString& target_dir, const QDateTime& now);

}  // namespace Rureva
