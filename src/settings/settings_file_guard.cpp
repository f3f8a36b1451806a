/*
 * Finds the lines of an INI text whose value Qt would deserialise, and rewrites the file without
 * them. RemoveSerializedVariants reads the whole file and hands the bytes to
 * FindSerializedVariantLines, which walks them with ReadIniLine and decodes what follows the '='
 * with UnescapedElements. The hits come back as offsets into that same buffer in ascending order,
 * so the rewrite is a copy of the gaps between them. A file without a hit is not written at all.
 */
#include "settings/settings_file_guard.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include "llog/llog.h"
#include "utilities/helper/save_file.h"

namespace Rureva {
namespace {

// The line and value rules below follow Qt's INI reader: where they differ,
// a value could reach Qt's deserialiser unseen.

bool IsIniSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// One logical line: leading white space skipped; ends at a line break that
// is neither escaped nor inside quotes, or at a ';' (comment) outside quotes.
// A ';' that opens a line makes the rest of that physical line a comment.
bool ReadIniLine(const QByteArray& data, qsizetype& pos, qsizetype& line_start, qsizetype& line_len,
                 qsizetype& equals_pos) {
  const qsizetype size = data.size();
  bool in_quotes = false;
  // Stays -1 when the line has no '=' outside quotes; the caller then has no value to check.
  equals_pos = -1;
  line_start = pos;
  while (line_start < size && IsIniSpace(data.at(line_start))) ++line_start;
  qsizetype i = line_start;
  while (i < size) {
    const char ch = data.at(i);
    ++i;
    if (ch == '=') {
      if (!in_quotes && equals_pos == -1) equals_pos = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == line_start + 1) {
        ++line_start;
      } else if (!in_quotes) {
        // The line break is left unread; the next call skips it as leading white space.
        --i;
        break;
      }
    } else if (ch == '\\') {
      // The character after a backslash is consumed unseen, so an escaped quote does not toggle
      // in_quotes and an escaped line break continues the line. A CR LF pair, in either order,
      // counts as one break.
      if (i < size) {
        const char escaped = data.at(i++);
        if (i < size) {
          const char next = data.at(i);
          if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
        }
      }
    } else if (ch == '"') {
      in_quotes = !in_quotes;
    } else if (ch == ';') {
      if (i == line_start + 1) {
        while (i < size && data.at(i) != '\n' && data.at(i) != '\r') ++i;
        while (i < size && IsIniSpace(data.at(i))) ++i;
        line_start = i;
      } else if (!in_quotes) {
        // The ';' is left unread, so the next call starts on it and skips the rest of the physical
        // line as a comment.
        --i;
        break;
      }
    }
  }
  pos = i;
  line_len = i - line_start;
  // Blank and comment lines were passed over above, so a length of zero means the end of the data.
  return line_len > 0;
}

// Gives 0 to 15, or -1 for any other character, which is what ends a run of \x digits below.
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The elements of one value as Qt unescapes them. Only their ASCII matters
// here: bytes above 0x7F stand for themselves and never spell ASCII.
QList<QString> UnescapedElements(const char* str, qsizetype size) {
  QList<QString> elements;
  QString current;
  bool in_quotes = false;
  bool quoted = false;
  // Characters below this index are not trimmed: the blank of "a\x20" came from an escape and
  // stays.
  qsizetype chop_limit = 0;
  auto chop_trailing_spaces = [&current, &chop_limit] {
    qsizetype n = current.size();
    while (n > chop_limit && (current.at(n - 1) == u' ' || current.at(n - 1) == u'\t')) --n;
    current.truncate(n);
  };
  auto skip_spaces = [&](qsizetype& i) {
    while (i < size && (str[i] == ' ' || str[i] == '\t')) ++i;
    chop_limit = current.size();
  };
  qsizetype i = 0;
  skip_spaces(i);
  while (i < size) {
    const char ch = str[i];
    if (ch == '\\') {
      ++i;
      if (i >= size) break;
      const char code = str[i++];
      static const char kNamed[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                       {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                       {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
      bool named = false;
      for (const auto& entry : kNamed) {
        if (code == entry[0]) {
          current += QChar(uchar(entry[1]));
          named = true;
          break;
        }
      }
      if (named) continue;
      if (code == 'x') {
        if (i < size && HexValue(str[i]) >= 0) {
          // There is no limit on the digits, and 16 bits wrap: \x10040 ends as 0x0040, which is
          // '@'.
          char16_t value = 0;
          while (i < size && HexValue(str[i]) >= 0) value = char16_t((value << 4) + HexValue(str[i++]));
          current += QChar(value);
        }
      } else if (code >= '0' && code <= '7') {
        // \100 runs 1, 8, 64 and so spells '@'.
        char16_t value = char16_t(code - '0');
        while (i < size && str[i] >= '0' && str[i] <= '7') value = char16_t((value << 3) + (str[i++] - '0'));
        current += QChar(value);
      } else if (code == '\n' || code == '\r') {
        if (i < size && (str[i] == '\n' || str[i] == '\r') && str[i] != code) ++i;
      }
      // Any other escaped character is dropped, as Qt drops it.
      chop_limit = current.size();
    } else if (ch == '"') {
      ++i;
      quoted = true;
      in_quotes = !in_quotes;
      if (!in_quotes) skip_spaces(i);
    } else if (ch == ',' && !in_quotes) {
      if (!quoted) chop_trailing_spaces();
      elements.append(current);
      current.clear();
      quoted = false;
      ++i;
      skip_spaces(i);
    } else {
      current += uchar(ch) < 0x80 ? QChar(uchar(ch)) : QChar(QChar::ReplacementCharacter);
      ++i;
    }
  }
  if (!quoted) chop_trailing_spaces();
  elements.append(current);
  return elements;
}

}  // namespace

QList<SerializedVariantLine> FindSerializedVariantLines(const QByteArray& ini) {
  QList<SerializedVariantLine> found;
  // Past a UTF-8 byte order mark, which would otherwise hide a '[' that opens the first line.
  qsizetype pos = ini.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  qsizetype line_start = 0;
  qsizetype line_len = 0;
  qsizetype equals_pos = -1;
  while (ReadIniLine(ini, pos, line_start, line_len, equals_pos)) {
    if (ini.at(line_start) == '[' || equals_pos < 0) continue;
    const qsizetype value_start = equals_pos + 1;
    const QList<QString> elements =
        UnescapedElements(ini.constData() + value_start, line_start + line_len - value_start);
    for (const QString& element : elements) {
      // A text that really starts with '@' is stored with the sign doubled; "@@Variant(" does not
      // match.
      if (element.startsWith(QLatin1String("@Variant("))) {
        found.append({line_start, line_len,
                      QString::fromUtf8(ini.constData() + line_start, equals_pos - line_start).trimmed()});
        // One entry per line, however many elements match; a repeated offset would break the
        // copying in RemoveSerializedVariants.
        break;
      }
    }
  }
  return found;
}

// Returns 0 when the path is no readable file, when nothing matches and when the rewrite fails.
int RemoveSerializedVariants(const QString& iniPath) {
  const QFileInfo info(iniPath);
  if (!info.exists() || !info.isFile()) return 0;
  QFile file(iniPath);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray ini = file.readAll();
  file.close();
  const QList<SerializedVariantLine> lines = FindSerializedVariantLines(ini);
  if (lines.isEmpty()) return 0;

  const QString aside = iniPath + QStringLiteral(".damaged-") +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
  if (!QFile::copy(iniPath, aside)) {
    LLOGE << "settings file " << iniPath.toStdString() << " holds serialised values and cannot be kept aside";
  }
  QByteArray kept;
  kept.reserve(ini.size());
  qsizetype from = 0;
  QStringList keys;
  for (const SerializedVariantLine& line : lines) {
    // Copies from the end of the last dropped line to the start of this one. The line break behind
    // a dropped line is not part of its length and stays as an empty line.
    kept.append(ini.constData() + from, line.start - from);
    from = line.start + line.length;
    keys << line.key.left(64);
  }
  kept.append(ini.constData() + from, ini.size() - from);
  // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
  // leaves the settings as they were.
  QSaveFile out(iniPath);
  if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !CommitSaveFile(out)) {
    LLOGE << "settings file " << iniPath.toStdString() << " holds serialised values and cannot be rewritten";
    return 0;
  }
  LLOGE << "settings file " << iniPath.toStdString() << ": dropped " << lines.size()
        << " serialised value(s) the application never writes (" << keys.join(QStringLiteral(", ")).toStdString()
        << "); the original is kept as " << aside.toStdString();
  return int(lines.size());
}

}  // namespace Rureva
