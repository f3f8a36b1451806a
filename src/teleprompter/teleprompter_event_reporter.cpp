/*
 * Packs each user action into an operation name and an argument list and passes both to
 * ShellHooks::ReportEvent through one local helper. The reporter keeps no state. Values are put
 * into a uniform form on the way: listed colours become names, negative times become zero and
 * switches become "on" or "off".
 */
#include "teleprompter/teleprompter_event_reporter.h"

#include <QtCore/QVariant>

#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

struct TeleprompterColorCode {
  const char* code;
  const char* name;
};

// Several codes may share a name, as #292929 and #000000 are both black. Entries must be upper
// case and seven characters long with the #, or the lookup cannot match them.
constexpr TeleprompterColorCode kTeleprompterColorCodes[] = {
    {"#FFFFFF", "white"},  {"#292929", "black"},  {"#000000", "black"},  {"#222528", "gray"},
    {"#FF6B8A", "red"},    {"#F48CA2", "red"},    {"#FA9947", "orange"}, {"#F4B773", "orange"},
    {"#23F29B", "green"},  {"#5AEBAE", "green"},  {"#4CCCFF", "blue"},   {"#76D0F4", "blue"},
    {"#A97DFF", "purple"}, {"#B799F4", "purple"},
};

void TeleprompterReport(const char* operation, const QVariantList& args = {}) {
  ShellHooks::ReportEvent(QString::fromLatin1(operation), args);
}

}  // namespace

QString TeleprompterEventReporter::ColorName(const QString& color) {
  const QString trimmed = color.trimmed();
  if (trimmed.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0) return QStringLiteral("default");
  const QString upper = trimmed.toUpper();
  // Only the #RRGGBB length is looked up: " #ff6b8a " is trimmed and upper-cased and gives "red",
  // while a nine-character code with alpha skips the table.
  if (upper.size() == 7) {
    for (const TeleprompterColorCode& entry : kTeleprompterColorCodes) {
      if (upper == QLatin1String(entry.code)) return QString::fromLatin1(entry.name);
    }
  }
  // An unlisted colour is returned trimmed but in its own letter case.
  return trimmed;
}

QString TeleprompterEventReporter::PlaybackSettingName(int setting) {
  switch (setting) {
    case ReadingLineSetting:
      return QStringLiteral("Reading_Line");
    case KeepOnTopSetting:
      return QStringLiteral("Keep_Floating_Window_on_Top");
    case CountdownSetting:
      return QStringLiteral("Countdown");
    case LoopScrollingSetting:
      return QStringLiteral("loop_scrolling");
    default:
      // Takes a plain int, so numbers outside the enum can arrive; they give a null string.
      return QString();
  }
}

void TeleprompterEventReporter::ReportClickTeleprompterEvent() const {
  TeleprompterReport("ReportClickTeleprompterEvent");
}

void TeleprompterEventReporter::ReportDialogueListManagementEvent(const QString& action) const {
  TeleprompterReport("ReportDialogueListManagementEvent", {action});
}

void TeleprompterEventReporter::ReportFinishCreatingScriptEvent(const QString& method) const {
  TeleprompterReport("ReportFinishCreatingScriptEvent", {method});
}

void TeleprompterEventReporter::ReportStartPrompting(int count) const {
  // The braces make a list with the count as its one element, not a list of that length.
  TeleprompterReport("ReportStartPromptingEvent", {count});
}

void TeleprompterEventReporter::ReportStopPrompting(double seconds) const {
  TeleprompterReport("ReportStopPromptingEvent", {seconds < 0 ? 0.0 : seconds});
}

void TeleprompterEventReporter::ReportPromptControlActionsEvent(const QString& action) const {
  TeleprompterReport("ReportPromptControlActionsEvent", {action});
}

void TeleprompterEventReporter::ReportPromptDisplaySettingsEvent(const QString& name, double value) const {
  // Arguments go by position: the name first, then the number.
  TeleprompterReport("ReportPromptDisplaySettingsEvent", {name, value});
}

void TeleprompterEventReporter::ReportPromptColorSettingsEvent(const QString& name, const QString& color) const {
  TeleprompterReport("ReportPromptColorSettingsEvent", {name, ColorName(color)});
}

void TeleprompterEventReporter::ReportPromptPlaybackSettingsEvent(PlaybackSetting setting, bool on) const {
  TeleprompterReport("ReportPromptPlaybackSettingsEvent",
                     {PlaybackSettingName(setting), on ? QStringLiteral("on") : QStringLiteral("off")});
}

}  // namespace Rureva
