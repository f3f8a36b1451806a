// The application with scripted services, driven by the process tests:
//   APPSHELL_PROBE_MODE=serve    records what a second start forwards
//   APPSHELL_PROBE_MODE=restart  asks for a restart once, records the relaunch
//   APPSHELL_PROBE_MODE=shot     saves a screenshot of the main window and quits
//   APPSHELL_PROBE_MODE=firstframe  quits once the main window shows its first frame
//   APPSHELL_PROBE_MODE=noqml    finds no QML modules, so the main window cannot load
//   APPSHELL_PROBE_MODE=crash    crashes once the event loop runs
//   APPSHELL_PROBE_MODE=pages    runs with the application's own services, waits for
//                                the camera's picture, then shows every page in turn,
//                                saving page-N.png beside APPSHELL_PROBE_OUT and writing
//                                what each page shows into it; on the camera page
//                                the window is made small, then large, and the
//                                preview's place at each size is written too
// APPSHELL_PROBE_OUT names the file the probe writes to.
#include <unistd.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtGui/QGuiApplication>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>

#include <memory>
#include <vector>

#include "app/app_service_hooks.h"
#include "app/rureva_application.h"
#include "main/service_hooks.h"
#include "main/startup.h"
#include "settings/app_settings.h"
#include "singleapplication.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/qml_helper.h"

namespace {

QQmlApplicationEngine* g_probe_engine = nullptr;

void ProbeAppend(const QByteArray& line) {
  QFile out(qEnvironmentVariable("APPSHELL_PROBE_OUT"));
  if (out.open(QIODevice::Append)) out.write(line + "\n");
}

QQuickWindow* MainWindowOnScreen() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->objectName() == QLatin1String("mainWin")) return qobject_cast<QQuickWindow*>(w);
  }
  return nullptr;
}

// The items of the visual tree under `root` named `name`.
void CollectItems(QQuickItem* root, const QString& name, QList<QQuickItem*>* out) {
  if (root->objectName() == name) out->append(root);
  for (QQuickItem* child : root->childItems()) CollectItems(child, name, out);
}

// The visible item of that name, else the first one; null when none.
QQuickItem* PageItem(QQuickWindow* window, const char* name) {
  QList<QQuickItem*> items;
  CollectItems(window->contentItem(), QString::fromLatin1(name), &items);
  for (QQuickItem* item : items) {
    if (item->isVisible()) return item;
  }
  return items.value(0);
}

void DescribeItems(QQuickWindow* window, int page, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    QQuickItem* item = PageItem(window, name);
    if (item == nullptr) {
      ProbeAppend("obj " + QByteArray::number(page) + " " + name + " found=0");
      continue;
    }
    QVariant text = item->property("text");
    if (!text.isValid()) text = item->property("message");
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    ProbeAppend("obj " + QByteArray::number(page) + " " + name + " found=1 rect=" + QByteArray::number(int(r.x())) +
                "," + QByteArray::number(int(r.y())) + "," + QByteArray::number(int(r.width())) + "," +
                QByteArray::number(int(r.height())) + " visible=" + QByteArray::number(item->isVisible()) +
                " enabled=" + QByteArray::number(item->isEnabled()) + " text=" + text.toString().toUtf8());
  }
}

QByteArray SceneRect(QQuickItem* item) {
  if (item == nullptr) return "none";
  const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  return QByteArray::number(qRound(r.x())) + "," + QByteArray::number(qRound(r.y())) + "," +
         QByteArray::number(qRound(r.width())) + "," + QByteArray::number(qRound(r.height()));
}

void ShowPage(QQuickWindow* window, int page);

// Gives the window each of `sizes` in turn and, once it is drawn at that
// size, saves it and writes where the preview's frame and its area are:
//   resize <n> window=W,H frame=x,y,w,h area=x,y,w,h <png>
// then shows the next page.
void ResizeInTurn(QQuickWindow* window, const std::vector<QSize>& sizes, size_t index) {
  if (index == sizes.size()) {
    QMetaObject::invokeMethod(window, [window] { ShowPage(window, 1); }, Qt::QueuedConnection);
    return;
  }
  const QSize wanted = sizes[index];
  window->resize(wanted);
  auto frames = std::make_shared<int>(0);
  auto connection = std::make_shared<QMetaObject::Connection>();
  auto deadline = std::make_shared<QDeadlineTimer>(20000);
  *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
    // Layouts settle over a few frames once the size has arrived.
    if (window->size() != wanted && !deadline->hasExpired()) *frames = 0;
    if (++*frames < 4) {
      window->update();
      return;
    }
    QObject::disconnect(*connection);
    const QString png = QFileInfo(qEnvironmentVariable("APPSHELL_PROBE_OUT")).absolutePath() + "/resize-" +
                        QString::number(index) + ".png";
    const bool saved = window->grabWindow().save(png);
    ProbeAppend("resize " + QByteArray::number(qulonglong(index)) + " window=" + QByteArray::number(window->width()) +
                "," + QByteArray::number(window->height()) + " frame=" + SceneRect(PageItem(window, "previewFrame")) +
                " area=" + SceneRect(PageItem(window, "previewArea")) + " " + (saved ? png.toUtf8() : "none"));
    QMetaObject::invokeMethod(window, [window, sizes, index] { ResizeInTurn(window, sizes, index + 1); },
                              Qt::QueuedConnection);
  });
  window->update();
}

// Shows page `page` of the main window and saves it once three frames of it
// were drawn; then the next page, and at the end the file checks.
void ShowPage(QQuickWindow* window, int page) {
  const QString out = qEnvironmentVariable("APPSHELL_PROBE_OUT");
  if (page == 4) {
    for (const QString& path : {Rureva::Helper::LegalNoticePath(), Rureva::Helper::ThirdPartyLicensePath()}) {
      ProbeAppend("file " + QByteArray::number(QFileInfo(path).isFile()) + " " + path.toUtf8());
    }
    QCoreApplication::exit(0);
    return;
  }
  window->setProperty("currentPage", page);
  auto frames = std::make_shared<int>(0);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [=] {
    if (++*frames < 3) {
      window->update();
      return;
    }
    QObject::disconnect(*connection);
    const QString png = QFileInfo(out).absolutePath() + "/page-" + QString::number(page) + ".png";
    const bool saved = window->grabWindow().save(png);
    ProbeAppend("page " + QByteArray::number(page) + " " + QByteArray::number(saved) + " " + png.toUtf8());
    switch (page) {
      case 0:
        DescribeItems(window, page, {"cameraBox", "noCameraNotice", "previewFrame", "previewNotice", "photoButton", "recordButton",
                                     "pauseButton", "recordingState", "defSplineCanvas", "curveHdrNotice",
                                     "curveReset", "curveDelete"});
        break;
      case 1:
        DescribeItems(window, page, {"presetControlPage", "presetCameraName", "presetNoCameraNotice", "addPreset"});
        break;
      case 2:
        DescribeItems(window, page, {"effectPage", "virtualCameraEffectsPage"});
        break;
      default:
        DescribeItems(window, page, {"languageBox", "capturePathField", "recordingPathField", "recordFormatBox",
                                     "closeWindowBox", "reportDataSwitch", "versionText", "legalNoticeLink",
                                     "thirdPartyLicenseLink"});
    }
    if (page == 0) {
      // The window at its smallest, then nearly as large as the screen.
      const std::vector<QSize> sizes = {window->minimumSize(), QSize(1560, 860)};
      QMetaObject::invokeMethod(window, [window, sizes] { ResizeInTurn(window, sizes, 0); }, Qt::QueuedConnection);
      return;
    }
    QMetaObject::invokeMethod(window, [window, page] { ShowPage(window, page + 1); }, Qt::QueuedConnection);
  });
  window->update();
}

// Waits for the active camera's picture on the camera page, at most a
// generous while, then tours the pages.
void TourPages() {
  QQuickWindow* window = MainWindowOnScreen();
  if (window == nullptr) {
    QCoreApplication::exit(3);
    return;
  }
  auto deadline = std::make_shared<QDeadlineTimer>(60000);
  auto* poll = new QTimer(window);
  QObject::connect(poll, &QTimer::timeout, window, [window, poll, deadline] {
    QQuickItem* photo = PageItem(window, "photoButton");
    QQuickItem* output = PageItem(window, "previewOutput");
    auto* sink = output != nullptr ? output->property("videoSink").value<QVideoSink*>() : nullptr;
    const bool live = photo != nullptr && photo->isEnabled() && sink != nullptr && sink->videoFrame().isValid();
    if (!live && !deadline->hasExpired()) return;
    poll->deleteLater();
    ProbeAppend(QByteArray("camera ") + (live ? "live" : "none"));
    ShowPage(window, 0);
  });
  poll->start(100);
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
      // What the start-up set before the application object existed.
      ProbeAppend("identity " + QCoreApplication::organizationName().toUtf8() + "|" +
                  QCoreApplication::applicationName().toUtf8() + "|" +
                  QCoreApplication::applicationVersion().toUtf8() + "|" + QQuickStyle::name().toUtf8() + "|" +
                  QByteArray::number(static_cast<int>(QGuiApplication::highDpiScaleFactorRoundingPolicy())) +
                  "|" +
                  QByteArray::number(QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings)) +
                  "|" + qgetenv("QT_ENABLE_GLYPH_CACHE_WORKAROUND") + "|" +
                  QByteArray::number(QImageReader::allocationLimit()));
      if (g_probe_engine != nullptr) {
        ProbeAppend("engine appDir=" + g_probe_engine->rootContext()->contextProperty("appDir").toString().toUtf8() +
                    " imports=" + g_probe_engine->importPathList().join(',').toUtf8());
      }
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
  } else if (mode == "noqml") {
    Rureva::AppServiceHooks::SetEngineCreated([](QQmlApplicationEngine* engine) { engine->setImportPathList({}); });
    Rureva::AppServiceHooks::SetReportCloseApp(
        [](const std::string& reason) { ProbeAppend("closing " + QByteArray::fromStdString(reason)); });
  } else if (mode == "crash") {
    Rureva::AppServiceHooks::SetStartPopupManager([] {
      ProbeAppend("crashing " + QByteArray::number(::getpid()));
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
    });
  } else if (mode == "pages") {
    // The application's own services, as its entry point connects them.
    Rureva::InstallServiceHooks();
    Rureva::AppServiceHooks::SetStartPopupManager([] { TourPages(); });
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
