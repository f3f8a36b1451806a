// Chord texts: the canonical form stored in the settings, the comparison
// form that finds two hotkeys with one chord, and the key codes and
// modifier masks a chord registers with (the published virtual key codes).
#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

#include "modules/hotkey/hotkey_manager.h"
#include "modules/hotkey/km_monitor.h"

namespace {

using Rureva::canonicalHotkey;
using Rureva::HotkeyManager;
using Rureva::KMMonitor;

const char kFallback[] = "Option + M";

TEST(HotkeyChordTest, ValidChordsTakeTheirCanonicalForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" ctrl + option + 1 ", "Ctrl + Alt + 1"},
      {"Ctrl + Option + 1", "Ctrl + Alt + 1"},
      {"Option + t", "Alt + T"},
      {"option + t", "Alt + T"},
      {"Option + +", "Alt + +"},
      {"Option + -", "Alt + -"},
      {"Ctrl + Control + T", "Ctrl + T"},
      {"alt + shift + 9", "Shift + Alt + 9"},
      {"Command + Shift + T", "Shift + Super + T"},
      {"Meta + Alt + Shift + Ctrl + left", "Ctrl + Shift + Alt + Super + Left"},
      {"Option + up", "Alt + Up"},
      {"Option + DOWN", "Alt + Down"},
      {"Shift + right", "Shift + Right"},
      {"super + alt + k", "Alt + Super + K"},
      {"Shift + escape", "Shift + Escape"},
      {"Escape", "Escape"},
      {"escape", "Escape"},
      {"Option +  + T", "Alt + T"},  // an empty part is dropped
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalHotkey(c.in, kFallback), QString(c.out)) << c.in;
  }
}

TEST(HotkeyChordTest, InvalidChordsGiveTheFallback) {
  for (const char* in : {"T", "Shift + F1", "Fn + A", "Shift + shift + A", "ctrl + ctrl + 1",
                         "Ctrl + Shift + Alt + Meta + Command + T", "Option + TT", "Option + *", "Option",
                         "Option + Shift", "Up", "Option+T", "Super + super + T"}) {
    EXPECT_EQ(canonicalHotkey(in, kFallback), QString(kFallback)) << in;
  }
}

// Every main key a chord may end in, with every modifier: printed in
// canonical form, parsed again, printed the same; and registered with the
// same key codes and mask in either form.
TEST(HotkeyChordTest, EveryKeyRoundTripsThroughTheCanonicalForm) {
  QStringList keys = {"Left", "Up", "Down", "Right", "+", "-"};
  for (char c = 'A'; c <= 'Z'; ++c) keys << QString(QChar(c));
  for (char c = '0'; c <= '9'; ++c) keys << QString(QChar(c));
  const QStringList modifier_sets = {"Ctrl", "shift", "Alt", "option", "Meta", "command", "Control + Shift",
                                     "alt + ctrl + shift + meta"};
  for (const QString& key : keys) {
    for (const QString& mods : modifier_sets) {
      const QString typed = mods + " + " + key.toLower();
      const QString printed = canonicalHotkey(typed, QString());
      ASSERT_FALSE(printed.isEmpty()) << typed.toStdString();
      EXPECT_TRUE(printed.endsWith(" + " + key)) << printed.toStdString();
      EXPECT_EQ(canonicalHotkey(printed, QString()), printed);
      EXPECT_EQ(HotkeyManager::normalizeHotkey(printed), HotkeyManager::normalizeHotkey(mods + " + " + key));
      EXPECT_EQ(KMMonitor::KeyCodesOf(printed), KMMonitor::KeyCodesOf(mods + " + " + key)) << printed.toStdString();
      EXPECT_FALSE(KMMonitor::KeyCodesOf(printed).empty()) << printed.toStdString();
      EXPECT_EQ(KMMonitor::ModifierMaskOf(printed), KMMonitor::ModifierMaskOf(typed)) << typed.toStdString();
    }
  }
  EXPECT_EQ(canonicalHotkey("Escape", QString()), "Escape");
}

TEST(HotkeyChordTest, TheComparisonFormMakesCtrlAndControlOneChord) {
  EXPECT_EQ(HotkeyManager::normalizeHotkey("Ctrl + Option + 1"), "control + option + 1");
  EXPECT_EQ(HotkeyManager::normalizeHotkey("Control + Option + 1"), "control + option + 1");
  EXPECT_EQ(HotkeyManager::normalizeHotkey("Shift + Alt + t"), "shift + option + t");
  EXPECT_EQ(HotkeyManager::normalizeHotkey("Fn + Meta + X"), "command + X");
  EXPECT_EQ(HotkeyManager::normalizeHotkey(" Escape "), "Escape");
  EXPECT_EQ(HotkeyManager::normalizeHotkey(""), "");
  // The last part is the key as written, even a modifier word: it is never
  // read as a modifier of its own chord.
  EXPECT_EQ(HotkeyManager::normalizeHotkey("Ctrl + Alt"), "control + Alt");
  EXPECT_EQ(HotkeyManager::normalizeHotkey("Shift + command"), "shift + command");
}

TEST(HotkeyChordTest, ChordsRegisterThePublishedKeyCodesAndMasks) {
  const struct {
    const char* chord;
    std::vector<uint32_t> codes;
    uint32_t mask;
  } cases[] = {
      {"Option + +", {69, 24}, 2048},
      {"Option + -", {78, 27}, 2048},
      {"Control + Option + 1", {83, 18}, 6144},
      {"Ctrl + Option + 0", {82, 29}, 6144},
      {"Option + 9", {92, 25}, 2048},
      {"Option + A", {0}, 2048},
      {"Option + Z", {6}, 2048},
      {"Option + T", {17}, 2048},
      {"Shift + Command + W", {13}, 768},
      {"Option + Up", {126}, 2048},
      {"Option + Left", {123}, 2048},
      {"Option + Down", {125}, 2048},
      {"Option + Right", {124}, 2048},
      {"Escape", {}, 0},
      {"", {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KMMonitor::KeyCodesOf(c.chord), c.codes) << c.chord;
    EXPECT_EQ(KMMonitor::ModifierMaskOf(c.chord), c.mask) << c.chord;
  }
}

}  // namespace
