/*
 * Brings chord texts into two fixed forms, both built from the same split and the same word
 * matching. canonicalHotkey validates and produces the text that is shown and stored, while
 * NormalizeChord validates nothing and produces a key for comparing. The two forms use different
 * modifier words, so a result of one must not be compared with a result of the other.
 */
#include "modules/hotkey/hotkey_chord.h"

#include <QtCore/QStringList>

#include <initializer_list>

namespace Rureva {

namespace {

// The parts of a chord text: split at " + ", each trimmed, empty ones
// dropped.
QStringList HotkeyChordParts(const QString& trimmed) {
  QStringList parts;
  // The separator includes its spaces, which lets "+" be a key itself: "Alt + +" gives "Alt" and
  // "+". "Alt+T" stays one part and is no valid chord.
  for (const QString& part : trimmed.split(QStringLiteral(" + "), Qt::SkipEmptyParts)) {
    const QString p = part.trimmed();
    if (!p.isEmpty()) parts.append(p);
  }
  return parts;
}

// Lower case, because canonicalHotkey lowers each part before looking it up here. A word added
// here also needs a place in the HotkeyAnyOf lists, or it would pass the check and vanish from the
// result.
const QStringList& HotkeyModifierWords() {
  static const QStringList words = {"ctrl", "control", "shift", "alt", "option", "meta", "super", "command"};
  return words;
}

bool HotkeyAnyOf(const QStringList& mods, std::initializer_list<const char*> words) {
  for (const QString& m : mods) {
    for (const char* w : words) {
      if (m.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

}  // namespace

QString canonicalKeyName(const QString& token) {
  const QString t = token.trimmed();
  if (t.isEmpty()) return QString();
  for (const char* word : {"Left", "Up", "Down", "Right", "Escape"}) {
    if (t.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return QLatin1String(word);
  }
  if (t.size() != 1) return QString();
  // The ranges below admit only ASCII, so "t" becomes "T" but an accented letter gives the empty
  // text.
  const QChar c = t.at(0).toUpper();
  if (c == '+' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return QString(c);
  return QString();
}

// "alt + control + t" becomes "Ctrl + Alt + T". A chord needs one to four modifiers before its
// key; Escape is the only key accepted alone.
QString canonicalHotkey(const QString& input, const QString& fallback) {
  const QString trimmed = input.trimmed();
  if (trimmed.isEmpty()) return QString();
  const QStringList parts = HotkeyChordParts(trimmed);
  const int n = parts.size();
  bool valid = false;
  if (n == 1) {
    valid = canonicalKeyName(parts[0]) == QLatin1String("Escape");
  } else if (n >= 2 && n <= 5) {
    valid = !canonicalKeyName(parts.last()).isEmpty();
    QStringList seen;
    for (int i = 0; valid && i < n - 1; ++i) {
      const QString lower = parts[i].toLower();
      // Repeats are detected by word, not by meaning: "Ctrl + Ctrl + A" yields the fallback, while
      // "Ctrl + Control + A" passes and is merged into "Ctrl + A".
      if (!HotkeyModifierWords().contains(lower) || seen.contains(lower)) valid = false;
      seen.append(lower);
    }
  }
  if (!valid) return fallback;
  if (n == 1) return canonicalKeyName(parts[0]);
  const QStringList mods = parts.mid(0, n - 1);
  QStringList out;
  // Written with the names on a PC keyboard; chords stored with other names
  // for the same keys are read as these.
  if (HotkeyAnyOf(mods, {"Ctrl", "Control"})) out << QStringLiteral("Ctrl");
  if (HotkeyAnyOf(mods, {"Shift"})) out << QStringLiteral("Shift");
  if (HotkeyAnyOf(mods, {"Alt", "Option"})) out << QStringLiteral("Alt");
  if (HotkeyAnyOf(mods, {"Super", "Meta", "Command"})) out << QStringLiteral("Super");
  out << canonicalKeyName(parts.last());
  return out.join(QStringLiteral(" + "));
}

QString NormalizeChord(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return trimmed;
  const QStringList parts = HotkeyChordParts(trimmed);
  if (parts.isEmpty()) return trimmed;
  if (parts.size() == 1) return parts[0];
  // Unknown modifier words simply drop out, and the key keeps its case: "Alt + T" becomes "option
  // + T".
  const QStringList mods = parts.mid(0, parts.size() - 1);
  QStringList out;
  if (HotkeyAnyOf(mods, {"Ctrl", "control"})) out << QStringLiteral("control");
  if (HotkeyAnyOf(mods, {"Shift"})) out << QStringLiteral("shift");
  if (HotkeyAnyOf(mods, {"Alt", "option"})) out << QStringLiteral("option");
  if (HotkeyAnyOf(mods, {"Super", "Meta", "command"})) out << QStringLiteral("command");
  out << parts.last();
  return out.join(QStringLiteral(" + "));
}

}  // namespace Rureva
