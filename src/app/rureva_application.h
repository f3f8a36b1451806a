#pragma once

#include "settings/app_settings.h"
#include "singleapplication.h"

class QEvent;

namespace Rureva {

// The application object: a single-instance QApplication that relays device
// hot-plug notices and every press of the interface, follows the application
// state, and offers the version, language and translation-update steps of
// the start-up.
class RurevaApplication : public SingleApplication {
  Q_OBJECT

 public:
  // The first argument of a relaunched process.
  static const char* const kRestartArgument;
  // How long a relaunched process waits for the instance it replaces to end.
  static constexpr int kRestartTakeoverMs = 10000;

  RurevaApplication(int& argc, char** argv);
  ~RurevaApplication() override;

  void SetFont();
  void HandleAppVersionChanged();
  void SetLanguage();
  void UpdateTranslation();

  // "<full version text>.<build number>"
  static QString CurrentAppVersion();
  static bool IsRestartLaunch(int argc, char** argv);

  bool eventFilter(QObject* obj, QEvent* event) override;

 signals:
  void deviceChanged();
  void appMousePressEvent(QObject* obj, QEvent* event);

 private:
  void OnApplicationStateChanged(Qt::ApplicationState state);
  // Right to left for a language written so, left to right otherwise; the
  // windows' items mirror with it.
  static Qt::LayoutDirection LayoutDirectionOf(const QString& language);
  void FollowLanguageDirection(const QString& language);
  static void MirrorWindow(QObject* window, bool mirrored);

  DeviceFilter device_filter_;
};

}  // namespace Rureva
