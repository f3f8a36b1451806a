// The application with scripted services, driven by the process tests:
//   APPSHELL_PROBE_MODE=serve    records what a second start forwards
//   APPSHELL_PROBE_MODE=restart  asks for a restart once, records the relaunch
//   APPSHELL_PROBE_MODE=shot     saves a screenshot of the main window and quits
//   APPSHELL_PROBE_MODE=firstframe  quits once the main window shows its first frame
// APPSHELL_PROBE_OUT names the file the probe writes to.
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>

#include "app/app_service_hooks.h"
#include "app/rureva_application.h"
#include "main/startup.h"
#include "settings/app_settings.h"
#include "singleapplication.h"
#include "utilities/helper/qml_helper.h"

namespace {

QQmlApplicationEngine* g_probe_engine = nullptr;

void ProbeAppend(const QByteArray& line) {
  QFile out(qEnvironmentVariable("APPSHELL_PROBE_OUT"));
  if (out.open(QIODevice::Append)) out.write(line + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray mode = qgetenv("APPSHELL_PROBE_MODE");
  const bool relaunched = Rureva::RurevaApplication::IsRestartLaunch(argc, argv);
  Rureva::AppServiceHooks::SetEngineCreated([](QQmlApplicationEngine* engine) { g_probe_engine = engine; });

  if (mode == "serve") {
    Rureva::AppServiceHooks::SetStartPopupManager([] {
      auto* app = qobject_cast<SingleApplication*>(QCoreApplication::instance());
      QObject::connect(app, &SingleApplication::receivedMessage, app,
                       [](quint32, const QByteArray& message) { ProbeAppend("message " + message); });
      ProbeAppend("ready " + QByteArray::number(::getpid()));
    });
  } else if (mode == "restart") {
    // A slow close report keeps the old instance alive while its successor
    // starts, so the successor meets the old instance's guard.
    Rureva::AppServiceHooks::SetReportCloseApp([](const std::string& reason) {
      ProbeAppend("closing " + QByteArray::fromStdString(reason));
      QThread::msleep(1500);
    });
    Rureva::AppServiceHooks::SetStartPopupManager([relaunched] {
      if (!relaunched) {
        Rureva::AppSettings::Singleton()->setCapturePath("/probe/before-restart");
        ProbeAppend("first " + QByteArray::number(::getpid()));
        Rureva::QmlHelper::Singleton()->restartApp();
        return;
      }
      ProbeAppend("restarted " + QByteArray::number(::getpid()));
      QCoreApplication::quit();
    });
  } else if (mode == "firstframe") {
    Rureva::AppServiceHooks::SetEngineCreated([](QQmlApplicationEngine* engine) {
      QObject::connect(engine, &QQmlApplicationEngine::objectCreated, engine, [](QObject* object, const QUrl&) {
        auto* window = qobject_cast<QQuickWindow*>(object);
        if (window == nullptr) return;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
      });
    });
  } else if (mode == "shot") {
    Rureva::AppServiceHooks::SetStartPopupManager([] {
      QQuickWindow* window = Rureva::FindMainWindow(g_probe_engine);
      if (window == nullptr) {
        QCoreApplication::exit(3);
        return;
      }
      // The first frames may still be settling the layout: take the third.
      auto frames = std::make_shared<int>(0);
      QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, frames] {
        if (++*frames == 3) {
          const bool saved = window->grabWindow().save(qEnvironmentVariable("APPSHELL_PROBE_OUT"));
          QCoreApplication::exit(saved ? 0 : 4);
        } else {
          window->update();
        }
      });
      window->update();
    });
  }
  return Rureva::RunApplication(argc, argv);
}
