#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace Rureva {

// The settings file is a text file the user or another program may edit.
// Qt's INI reader turns a value written as "@Variant(...)" into a value
// deserialised from the bytes inside, and that deserialisation trusts the
// element counts it reads: a few bytes can make it reserve many gigabytes
// and end the application at every start. The application never writes such
// values (it stores texts, numbers and flags), so they are taken out before
// Qt reads the file.

struct SerializedVariantLine {
  qsizetype start = 0;   // offset of the logical line in the file
  qsizetype length = 0;  // its length, continuation lines included
  QString key;           // the key as written, for the log
};

// The logical lines of INI text whose value, or one element of whose value
// list, reads as "@Variant(" once unescaped the way Qt unescapes it (quotes,
// backslash escapes, continuation lines, comma-separated lists).
QList<SerializedVariantLine> FindSerializedVariantLines(const QByteArray& ini);

// Run before the settings file is opened. When the file holds such lines it
// is kept aside as "<file>.damaged-<time>" and written again without them;
// the rest of the settings stay. Returns the number of lines taken out.
int RemoveSerializedVariants(const QString& iniPath);

}  // namespace Rureva
