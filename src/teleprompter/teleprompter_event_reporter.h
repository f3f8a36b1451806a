#pragma once

#include <QtCore/QString>

namespace Rureva {

// Turns the teleprompter's user actions into usage-analytics events, sent
// through the application's analytics tracker (nothing is sent while no
// tracker is connected or the user does not allow data collection).
class TeleprompterEventReporter {
 public:
  enum PlaybackSetting { ReadingLineSetting = 0, KeepOnTopSetting = 1, CountdownSetting = 2, LoopScrollingSetting = 3 };

  void ReportClickTeleprompterEvent() const;
  void ReportDialogueListManagementEvent(const QString& action) const;
  void ReportFinishCreatingScriptEvent(const QString& method) const;
  void ReportStartPrompting(int count) const;
  void ReportStopPrompting(double seconds) const;
  void ReportPromptControlActionsEvent(const QString& action) const;
  void ReportPromptDisplaySettingsEvent(const QString& name, double value) const;
  void ReportPromptColorSettingsEvent(const QString& name, const QString& color) const;
  void ReportPromptPlaybackSettingsEvent(PlaybackSetting setting, bool on) const;

  // The name a colour is reported under.
  static QString ColorName(const QString& color);
  static QString PlaybackSettingName(int setting);
};

}  // namespace Rureva
