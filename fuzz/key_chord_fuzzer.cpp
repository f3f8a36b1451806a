// Key-chord texts, as typed in the hotkey editor and as stored in the
// settings file (which other programs can write): the input is the chord's
// UTF-8 text. Besides not crashing, the parser keeps its promises: a chord
// it accepts reads back as itself, and the comparison form of a chord does
// not change when taken again.

#include <QtCore/QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "modules/hotkey/hotkey_chord.h"

namespace {

void ChordFault(const char* what, const QString& input, const QString& got) {
  std::fprintf(stderr, "key_chord: %s: input \"%s\" gave \"%s\"\n", what, input.toUtf8().constData(),
               got.toUtf8().constData());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  static const QString kFallback = QStringLiteral("\x01fallback");
  const QString canonical = Rureva::canonicalHotkey(input, kFallback);
  if (canonical != kFallback && !canonical.isEmpty()) {
    const QString again = Rureva::canonicalHotkey(canonical, kFallback);
    if (again != canonical) ChordFault("an accepted chord does not read back as itself", input, again);
    if (canonical != canonical.trimmed()) ChordFault("an accepted chord keeps blanks", input, canonical);
  }
  if (input.trimmed().isEmpty() && !canonical.isEmpty()) ChordFault("a blank chord is not empty", input, canonical);
  const QString normal = Rureva::NormalizeChord(input);
  const QString normal_again = Rureva::NormalizeChord(normal);
  if (normal_again != normal) ChordFault("the comparison form changes when taken again", input, normal_again);
  Rureva::canonicalKeyName(input);
  return 0;
}
