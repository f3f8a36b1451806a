#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

namespace main_test {

// The test process's application object over private HOME and XDG folders.
void EnsureMainTestApp();

// An environment for a child application: private HOME, XDG folders and a
// 0700 runtime folder under `root`.
QProcessEnvironment ChildEnvironment(const QString& root);

// Starts an Xvfb server on a free display; its display number, or empty
// when Xvfb is not installed or did not start. The caller stops `server`.
QByteArray StartXvfb(QProcess& server);

}  // namespace main_test
