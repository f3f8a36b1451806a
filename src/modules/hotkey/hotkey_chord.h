#pragma once

// The chord texts of the hotkeys, as the user types them and as the
// settings file stores them. Plain text functions without state: the
// key-chord parser the hotkey list and the settings share.

#include <QtCore/QString>

namespace Rureva {

// Chord text of a hotkey: "Alt + T", "Ctrl + Alt + 1". The
// canonical form of `input` when it is a valid chord, the empty text for a
// blank input, else `fallback`.
QString canonicalHotkey(const QString& input, const QString& fallback);
// "Left", "Up", "Down", "Right", "Escape", or one upper-case letter, digit,
// "+" or "-"; empty for any other token.
QString canonicalKeyName(const QString& token);

// The form two chords are compared in: modifiers in a fixed order and lower
// case, the key as written; a text without " + " parts comes back trimmed.
QString NormalizeChord(const QString& text);

}  // namespace Rureva
