#pragma once

#include <QtCore/QObject>

#include "app/app_service_hooks.h"

namespace appshell_test {

// Stands in for the capture-device observer of the virtual camera client.
class TestObserver : public QObject {
  Q_OBJECT
 signals:
  void deviceChanged();
};

TestObserver* Observer();

}  // namespace appshell_test
