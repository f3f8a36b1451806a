// The view model: settings as the panels see them, what is reported, the
// rows and the current-script signals.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "teleprompter/teleprompter_event_reporter.h"
#include "teleprompter/teleprompter_manager.h"
#include "teleprompter/teleprompter_view_model.h"
#include "teleprompter_test_env.h"

using Rureva::TeleprompterManager;
using Rureva::TeleprompterViewModel;

namespace {

// Each test gets a fresh store on an emptied folder and a view model on top of it. Tests drive the
// model, then compare the store's settings with the last recorded event, so a setter must both
// store and report.
class TeleprompterViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing here as well as in TearDown keeps the files of a run that stopped halfway out of
    // this one.
    QDir(TeleprompterTestDataFolder() + "/teleprompter").removeRecursively();
    store_ = std::make_unique<TeleprompterManager>();
    model_ = std::make_unique<TeleprompterViewModel>(store_.get());
  }
  void TearDown() override {
    // The model was given a raw pointer to the store, so it has to go before the store does.
    model_.reset();
    store_.reset();
    QDir(TeleprompterTestDataFolder() + "/teleprompter").removeRecursively();
  }
  // Events are kept in the order they were sent, each as a name and its argument list, so back()
  // is the latest. As a member it exists before SetUp builds the model.
  TeleprompterReports reports_;
  std::unique_ptr<TeleprompterManager> store_;
  std::unique_ptr<TeleprompterViewModel> model_;
};

TEST_F(TeleprompterViewModelTest, SettingsAreScaledClampedAndReported) {
  struct SpeedCase {
    double position;
    double stored;
    double reported;
  };
  // The slider's 0 to 100 maps onto speeds 0.3 to 2.5. The position is clamped and rounded to a
  // whole number before scaling: 32.5 becomes 33, and 0.3 + 0.33 * 2.2 = 1.026 is stored, while
  // the unrounded position would give 1.015.
  for (const SpeedCase& c : {SpeedCase{150, 2.5, 100}, SpeedCase{-3, 0.3, 0}, SpeedCase{32.5, 1.026, 33},
                             SpeedCase{50, 1.4, 50}}) {
    model_->setScrollSpeed(c.position);
    EXPECT_NEAR(store_->settings().scrollSpeed, c.stored, 1e-9) << c.position;
    // Argument 0 is the setting's name, argument 1 the value: the clamped and rounded position,
    // not the stored speed.
    EXPECT_NEAR(reports_.events.back().second.at(1).toDouble(), c.reported, 1e-9);
  }
  store_->setScrollSpeed(1.0);
  // Reading back does not round: (1.0 - 0.3) / 2.2 * 100 = 31.818.
  EXPECT_NEAR(model_->scrollSpeed(), 31.818, 0.001);

  // A size below the smallest one is raised to 24, not refused.
  model_->setFontSize(10);
  EXPECT_EQ(store_->settings().fontSize, 24);
  for (int seconds : {0, -5}) {
    model_->setCountdownSec(seconds);
    EXPECT_EQ(store_->settings().countdownSec, 0);
  }
  // The store keeps the exact fraction; only the report turns it into a whole percentage, 45.6
  // becoming 46.
  model_->setBackgroundOpacity(0.456);
  EXPECT_DOUBLE_EQ(store_->settings().backgroundOpacity, 0.456);
  EXPECT_EQ(reports_.events.back().second, (QVariantList{"background_opacity", 46.0}));

  // A blank colour is dropped entirely, so the event count must stay the same and no change signal
  // may come.
  const size_t before = reports_.events.size();
  QSignalSpy color(model_.get(), &TeleprompterViewModel::textColorChanged);
  model_->setTextColor("   ");
  EXPECT_EQ(reports_.events.size(), before);
  EXPECT_EQ(color.size(), 0);
  // The blanks are trimmed before storing. The store keeps the code, while the report carries the
  // colour's name.
  model_->setTextColor(" #ffffff ");
  EXPECT_EQ(store_->settings().textColor, "#ffffff");
  EXPECT_EQ(reports_.events.back().second, (QVariantList{"font_color", "white"}));
  EXPECT_EQ(color.size(), 1);
  model_->setBackgroundColor("DEFAULT");
  EXPECT_EQ(reports_.events.back().second, (QVariantList{"background_color", "default"}));
  model_->setBackgroundColor("#123456");
  EXPECT_EQ(reports_.events.back().second, (QVariantList{"background_color", "#123456"}));
  model_->setLoopEnabled(true);
  EXPECT_EQ(reports_.events.back().second, (QVariantList{"loop_scrolling", "on"}));
  model_->setGuideLineEnabled(false);
  EXPECT_EQ(reports_.events.back().second, (QVariantList{"Reading_Line", "off"}));
  model_->setPlayerAlwaysOnTop(true);  // unchanged in the store, reported all the same
  EXPECT_EQ(reports_.events.back().second, (QVariantList{"Keep_Floating_Window_on_Top", "on"}));
  model_->setCountdownEnabled(false);
  EXPECT_EQ(reports_.events.back().first, "ReportPromptPlaybackSettingsEvent");
  EXPECT_EQ(reports_.events.back().second, (QVariantList{"Countdown", "off"}));
}

TEST_F(TeleprompterViewModelTest, RowsAndCurrentScriptFollowTheStore) {
  // This signal marks the change between no scripts and some. Two creations and two deletions
  // therefore give two signals: one at the first creation, one at the last deletion.
  QSignalSpy has(model_.get(), &TeleprompterViewModel::hasScriptsChanged);
  QSignalSpy current(model_.get(), &TeleprompterViewModel::currentScriptChanged);
  const int a = model_->createScript();
  EXPECT_EQ(has.size(), 1);
  EXPECT_EQ(model_->count(), 1);
  EXPECT_EQ(model_->currentScriptId(), a);
  // Created without a title, the script takes the store's default title for its id.
  EXPECT_EQ(model_->currentScriptTitle(), store_->BuildDefaultTitle(a));
  const int b = model_->createScript("B", "");
  ASSERT_TRUE(model_->updateScriptContent(b, "hello world"));
  // The count is of characters, the space included: 5 + 1 + 5 = 11. The longer text below gives 17
  // in the same way.
  EXPECT_EQ(model_->currentScriptWordCount(), 11);
  EXPECT_EQ(model_->currentScriptEstimatedDurationSec(), 3);
  {
    // Each value of the current script signals only when it changed.
    QSignalSpy title(model_.get(), &TeleprompterViewModel::currentScriptTitleChanged);
    QSignalSpy words(model_.get(), &TeleprompterViewModel::currentScriptWordCountChanged);
    ASSERT_TRUE(model_->renameScript(b, "B2"));
    ASSERT_TRUE(model_->renameScript(b, "B3"));
    EXPECT_EQ(title.size(), 2);
    EXPECT_EQ(words.size(), 0);
    ASSERT_TRUE(model_->updateScriptContent(b, "hello world again"));
    EXPECT_EQ(words.size(), 1);
    EXPECT_EQ(model_->currentScriptWordCount(), 17);
    // Another rename after the text has changed must still leave the count's signal alone.
    ASSERT_TRUE(model_->renameScript(b, "B"));
    EXPECT_EQ(words.size(), 1);
    ASSERT_TRUE(model_->updateScriptContent(b, "hello world"));
    EXPECT_EQ(words.size(), 2);
  }
  const QHash<int, QByteArray> roles = model_->roleNames();
  // Qt::UserRole is 256, so 257 is the first role after it. The plain numbers pin the order of the
  // roles: one inserted in between would shift those after it and fail here.
  EXPECT_EQ(roles.value(257), "teleprompterId");
  EXPECT_EQ(roles.value(265), "teleprompterSelect");
  // Newest first, the current one selected.
  EXPECT_EQ(model_->item(0)->data(TeleprompterViewModel::RoleID).toInt(), b);
  EXPECT_TRUE(model_->item(0)->data(TeleprompterViewModel::RoleSelect).toBool());
  EXPECT_FALSE(model_->item(1)->data(TeleprompterViewModel::RoleSelect).toBool());
  EXPECT_EQ(model_->item(0)->data(TeleprompterViewModel::RoleContentPreview).toString(), "hello world");
  // Selecting moves only the mark, not the rows: the older script stays in row 1.
  ASSERT_TRUE(model_->selectScript(a));
  EXPECT_TRUE(model_->item(1)->data(TeleprompterViewModel::RoleSelect).toBool());
  // Creating a, creating b and selecting a each change the current script. This is a lower bound,
  // so further signals are allowed.
  EXPECT_GE(current.size(), 3);

  // A clipped paste into another script than the current one says nothing.
  QSignalSpy limit(model_.get(), &TeleprompterViewModel::scriptContentLimitReached);
  // The text is one character over the limit of 100000, yet the update still succeeds. The script
  // a is current here, so this one for b stays silent.
  ASSERT_TRUE(model_->updateScriptContent(b, QString(100001, 'x'), TeleprompterViewModel::ContentSourcePaste));
  EXPECT_EQ(limit.size(), 0);
  ASSERT_TRUE(model_->updateScriptContent(a, QString(100005, 'y'), TeleprompterViewModel::ContentSourcePaste));
  ASSERT_EQ(limit.size(), 1);
  EXPECT_EQ(limit.at(0).at(0).toInt(), int(TeleprompterViewModel::ContentSourcePaste));

  ASSERT_TRUE(model_->deleteScript(a));
  ASSERT_TRUE(model_->deleteScript(b));
  EXPECT_FALSE(model_->hasScripts());
  EXPECT_EQ(has.size(), 2);
  // With no script left the current id is -1.
  EXPECT_EQ(model_->currentScriptId(), -1);
  std::vector<QString> list_actions;
  for (const auto& r : reports_.Of("ReportDialogueListManagementEvent")) list_actions.push_back(r.at(0).toString());
  // Renames and text updates add nothing to this list; only creating and deleting do.
  EXPECT_EQ(list_actions, (std::vector<QString>{"add", "add", "delete", "delete"}));
  std::vector<QString> methods;
  for (const auto& r : reports_.Of("ReportFinishCreatingScriptEvent")) methods.push_back(r.at(0).toString());
  // One entry per script, although the texts were updated five times, and neither of the two
  // pastes is reported as one.
  EXPECT_EQ(methods, (std::vector<QString>{"manual_input", "manual_input"}));
  model_->reportClickTeleprompterEntry();
  EXPECT_EQ(reports_.events.back().first, "ReportClickTeleprompterEvent");
}

TEST_F(TeleprompterViewModelTest, FormatsTimesAndDurations) {
  // Zero stands for no time and gives an empty text, not the date of the epoch.
  EXPECT_TRUE(model_->formatTimestamp(0).isEmpty());
  // Built in local time and turned into milliseconds, so the expected text holds in whatever time
  // zone the test runs. The 30 seconds are cut off, not rounded up.
  const QDateTime local(QDate(2024, 3, 5), QTime(9, 7, 30));
  EXPECT_EQ(model_->formatTimestamp(local.toMSecsSinceEpoch()), "2024-03-05 09:07");
  EXPECT_EQ(model_->formatDuration(-1), "00:00");
  EXPECT_EQ(model_->formatDuration(59), "00:59");
  // Minutes run on past 59 instead of turning into hours: 62 * 60 + 5 = 3725.
  EXPECT_EQ(model_->formatDuration(3725), "62:05");
  // An input range of no width would mean dividing by zero; the start of the output range is
  // returned instead.
  EXPECT_DOUBLE_EQ(model_->mapRange(5, 3, 3, 7, 9), 7);
  // Onto a range that does not start at 0, and without clamping.
  EXPECT_DOUBLE_EQ(model_->mapRange(5, 0, 10, 100, 200), 150);
  // 15 is one and a half times the input range, so the result runs past the end: 100 + 1.5 * 100 =
  // 250.
  EXPECT_DOUBLE_EQ(model_->mapRange(15, 0, 10, 100, 200), 250);
  // The output range may run downwards: 200 + 0.25 * (100 - 200) = 175.
  EXPECT_DOUBLE_EQ(model_->mapRange(0.25, 0, 1, 200, 100), 175);
  // Without a store, creating returns -1 and importing false. The character limit is still known,
  // as it does not come from the store.
  TeleprompterViewModel orphan(nullptr);
  EXPECT_EQ(orphan.createScript(), -1);
  EXPECT_FALSE(orphan.startImportTextFileToCurrentScript("/tmp/x.txt"));
  EXPECT_EQ(orphan.maxScriptChars(), 100000);
}

// The reporter's texts: colour codes of either case and with blanks around
// them become their colour's name, anything else goes as typed (trimmed);
// the four switches by their names; a negative playing time as 0.
TEST(TeleprompterEventReporterTest, ColoursSwitchesAndDurationsAreSentAsTheirNames) {
  TeleprompterReports reports;
  const Rureva::TeleprompterEventReporter reporter;
  // Pairs of the colour given and the text expected. Only a whole match counts: "#fff" is not
  // expanded, "#FFFFFF00" is not taken for white by its first digits, and "defaults" is not
  // "default".
  const std::vector<std::pair<QString, QString>> colours = {
      {"#FFFFFF", "white"},   {"#292929", "black"},   {"#000000", "black"},  {"#222528", "gray"},
      {"#FF6B8A", "red"},     {"#F48CA2", "red"},     {"#FA9947", "orange"}, {"#F4B773", "orange"},
      {"#23F29B", "green"},   {"#5AEBAE", "green"},   {"#4CCCFF", "blue"},   {"#76D0F4", "blue"},
      {"#A97DFF", "purple"},  {"#B799F4", "purple"},  {" #a97dff\t", "purple"}, {"default", "default"},
      {" DeFaulT ", "default"}, {"#123456", "#123456"}, {" #abcdef ", "#abcdef"}, {"#fff", "#fff"},
      {"#FFFFFF00", "#FFFFFF00"}, {"red", "red"},     {"", ""},              {"defaults", "defaults"},
  };
  for (const auto& [colour, name] : colours) {
    // The reporter sends an empty colour too; dropping blank ones is up to the view model's
    // setters.
    reporter.ReportPromptColorSettingsEvent("font_color", colour);
    // Fatal on purpose: back() on an empty list would be undefined.
    ASSERT_FALSE(reports.events.empty());
    EXPECT_EQ(reports.events.back().first, "ReportPromptColorSettingsEvent");
    EXPECT_EQ(reports.events.back().second, (QVariantList{"font_color", name})) << colour.toStdString();
  }
  using R = Rureva::TeleprompterEventReporter;
  const std::vector<std::tuple<int, bool, QString, QString>> switches = {
      {R::ReadingLineSetting, false, "Reading_Line", "off"},
      {R::KeepOnTopSetting, true, "Keep_Floating_Window_on_Top", "on"},
      {R::CountdownSetting, true, "Countdown", "on"},
      {R::LoopScrollingSetting, false, "loop_scrolling", "off"},
  };
  for (const auto& [setting, on, name, state] : switches) {
    reporter.ReportPromptPlaybackSettingsEvent(static_cast<R::PlaybackSetting>(setting), on);
    EXPECT_EQ(reports.events.back().first, "ReportPromptPlaybackSettingsEvent");
    EXPECT_EQ(reports.events.back().second, (QVariantList{name, state})) << setting;
  }
  // Numbers outside the four settings, on either side, give an empty name.
  EXPECT_EQ(R::PlaybackSettingName(4), "");
  EXPECT_EQ(R::PlaybackSettingName(-1), "");
  // Only negative times change; fractions such as 12.25 are sent unrounded.
  for (const auto& [seconds, sent] : std::vector<std::pair<double, double>>{{-2.5, 0.0}, {0.0, 0.0}, {12.25, 12.25}}) {
    reporter.ReportStopPrompting(seconds);
    EXPECT_EQ(reports.events.back().first, "ReportStopPromptingEvent");
    EXPECT_DOUBLE_EQ(reports.events.back().second.at(0).toDouble(), sent) << seconds;
  }
}

}  // namespace
