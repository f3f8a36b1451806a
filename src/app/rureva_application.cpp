/*
 * Wires the application object to the settings, the translator, the device observer and the open
 * windows. The constructor installs the event filters and makes the connections; from then on
 * presses and window shows arrive in eventFilter, and language changes arrive through the
 * translator's signal. SetLanguage loads a table and sets the direction for windows shown later,
 * while FollowLanguageDirection also turns those that already exist. Both end in the same
 * mirroring of a window's root item.
 */
#include "app/rureva_application.h"

#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtGui/QWindow>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <cstring>

#include "app/app_service_hooks.h"
#include "llog/llog.h"
#include "modules/translation/crv_translator.h"
#include "utilities/build_info.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/qml_helper.h"

namespace Rureva {

const char* const RurevaApplication::kRestartArgument = "Restart";

namespace {

// Finish-record reason of the previewer for an application that went away.
constexpr int kFinishRecordReasonMinimum = 5;

}  // namespace

bool RurevaApplication::IsRestartLaunch(int argc, char** argv) {
  // The tests run left to right, so argv[1] is read only once argc and argv are known to allow it.
  // The comparison is exact: "restart" is no relaunch.
  return argc > 1 && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], kRestartArgument) == 0;
}

// IsRestartLaunch is static, so it can run here before the base class exists. A relaunch hands on
// 10000 ms of waiting, an ordinary start 0.
RurevaApplication::RurevaApplication(int& argc, char** argv)
    : SingleApplication(argc, argv, true, SingleApplication::Mode::User, 1000, QString(),
                        IsRestartLaunch(argc, argv) ? kRestartTakeoverMs : 0) {
  setWindowIcon(QIcon(QStringLiteral(":/image/appIconMac")));
  // Qt asks the filter installed last first, so this object's own filter sees an event before
  // device_filter_ can consume it.
  installEventFilter(&device_filter_);
  installEventFilter(this);
  SetFont();
  connect(this, &QGuiApplication::applicationStateChanged, this,
          &RurevaApplication::OnApplicationStateChanged);
  // The observer is asked for once, so its hook has to be set before construction. It is known
  // only as a QObject, hence the connection by signal name; being queued, it emits from the event
  // loop and not inside the observer's notice.
  if (QObject* observer = AppServiceHooks::CaptureDeviceObserver()) {
    connect(observer, SIGNAL(deviceChanged()), this, SIGNAL(deviceChanged()), Qt::QueuedConnection);
  }
  connect(QmlHelper::Singleton(), &QmlHelper::languageChanged, CrvTranslator::GetInstance(),
          &CrvTranslator::onChangeLanguage);
  // The handler takes the language from the settings, so the setting must hold the new one before
  // the translator emits.
  connect(CrvTranslator::GetInstance(), &CrvTranslator::languageChanged, this,
          [this] { FollowLanguageDirection(AppSettings::Singleton()->curLanguage()); });
}

Qt::LayoutDirection RurevaApplication::LayoutDirectionOf(const QString& language) {
  return language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
}

void RurevaApplication::FollowLanguageDirection(const QString& language) {
  setLayoutDirection(LayoutDirectionOf(language));
  // The loop reads the direction back from the application, so it has to be set first.
  for (QWindow* window : topLevelWindows()) MirrorWindow(window, layoutDirection() == Qt::RightToLeft);
}

// The whole window mirrors, its dialogs and pop-ups with it: they are items
// of its root item too.
void RurevaApplication::MirrorWindow(QObject* object, bool mirrored) {
  auto* window = qobject_cast<QQuickWindow*>(object);
  if (window == nullptr || window->contentItem() == nullptr) return;
  QQmlContext* context = qmlContext(window);
  // The attached LayoutMirroring name resolves only within a QML context. A window without its own
  // borrows the root context of its engine; with neither it stays as it is.
  if (context == nullptr) {
    if (QQmlEngine* engine = qmlEngine(window)) context = engine->rootContext();
  }
  if (context == nullptr) return;
  QQmlProperty enabled(window->contentItem(), QStringLiteral("LayoutMirroring.enabled"), context);
  QQmlProperty inherit(window->contentItem(), QStringLiteral("LayoutMirroring.childrenInherit"), context);
  if (!enabled.isValid() || !inherit.isValid()) {
    LLOGW << "a window cannot follow the language's direction";
    return;
  }
  // With inheritance on, the write to enabled below reaches the whole item tree and not just the
  // content item.
  inherit.write(true);
  enabled.write(mirrored);
}

RurevaApplication::~RurevaApplication() {
  removeEventFilter(this);
  removeEventFilter(&device_filter_);
}

void RurevaApplication::SetFont() {
  QFont font;
  font.setFamily(QStringLiteral("Gilroy"));
  QApplication::setFont(font);
}

bool RurevaApplication::eventFilter(QObject* obj, QEvent* event) {
  // The second press of a double click comes as MouseButtonDblClick and is not relayed.
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) {
    emit appMousePressEvent(obj, event);
  }
  // A window shown after the language was chosen follows its direction.
  if (event->type() == QEvent::Show && obj->isWindowType()) MirrorWindow(obj, layoutDirection() == Qt::RightToLeft);
  return QObject::eventFilter(obj, event);
}

void RurevaApplication::OnApplicationStateChanged(Qt::ApplicationState state) {
  AppSettings::Singleton()->SetApplicationActive(state == Qt::ApplicationActive);
  // Becoming inactive only clears the active flag above; a recording goes on while another
  // application has the focus.
  if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) {
    LLOGI << "application state changed to Suspended, stopping recording";
    AppServiceHooks::StopRecording(kFinishRecordReasonMinimum);
  }
}

QString RurevaApplication::CurrentAppVersion() {
  return QStringLiteral("%1.%2").arg(QString::fromUtf8(version_str), QString::fromUtf8(build_num));
}

void RurevaApplication::HandleAppVersionChanged() {
  const QString current = CurrentAppVersion();
  AppSettings* settings = AppSettings::Singleton();
  const QString stored = settings->AppVersion();
  // Any difference counts, in letter case or towards an older version too, as the texts are not
  // ordered.
  if (stored == current) return;
  LLOGI << "app version changed from " << stored.toStdString() << " to " << current.toStdString();
  settings->SetAppVersion(current);
  Helper::DelDirectory(PathHelper::GetCrvTranslationFileDir());
  settings->RemoveDownloadFile();
}

void RurevaApplication::SetLanguage() {
  AppSettings* settings = AppSettings::Singleton();
  const QString lang = settings->curLanguage();
  LLOGI << "lang: " << lang.toStdString();
  QString file = Helper::GetUpdatedTranslationFiles(lang);
  if (!QFile::exists(file)) {
    // Without a downloaded file the stored version would name a package that is not there, so it
    // is cleared before the built-in table is chosen.
    settings->SetTranslationVersion(QString());
    file = Helper::GetAppBuiltinTranslationFiles(lang);
  }
  LLOGI << "language_file: " << file.toStdString();
  CrvTranslator* translator = CrvTranslator::GetInstance();
  // A failed load is logged only; the direction and the installation below still follow.
  if (!translator->load(file, QString(), QString(), QString())) {
    LLOGE << "load language failed! " << file.toStdString();
  }
  setLayoutDirection(LayoutDirectionOf(lang));
  const bool installed = QCoreApplication::installTranslator(translator);
  LLOGI << "install translator ret: " << (installed ? 1 : 0);
}

void RurevaApplication::UpdateTranslation() {
  if (!AppServiceHooks::UpdateTranslation()) {
    LLOGI << "translation update: no online service connected";
  }
}

}  // namespace Rureva
