#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QVariantList>

#include <functional>
#include <utility>
#include <vector>

#include "testing/process_events.h"

// Processes events until `done` answers true or `timeout_ms` has passed.
inline bool TeleprompterWaitUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
  return simtest::ProcessEventsUntil(done, timeout_ms);
}

// True when the tests' windows go to an Xvfb server started for the run
// (else to Qt's offscreen platform).
bool TeleprompterTestsUseXvfb();

// The application's local data folder of the test run (private to it).
QString TeleprompterTestDataFolder();

// Analytics reports made through the shell's event hook while alive.
class TeleprompterReports {
 public:
  TeleprompterReports();
  ~TeleprompterReports();
  std::vector<std::pair<QString, QVariantList>> events;
  // The arguments of the reports of one operation, in order.
  std::vector<QVariantList> Of(const QString& operation) const;
};
