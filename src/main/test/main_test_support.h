#pragma once

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

namespace main_test {

// The test process's application object over private HOME and XDG folders.
void EnsureMainTestApp();

// An environment for a child application: private HOME, XDG folders and a
// 0700 runtime folder under `root`, whose user has already been through
// the first-start guide.
QProcessEnvironment ChildEnvironment(const QString& root);

}  // namespace main_test
