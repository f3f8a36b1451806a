#pragma once

class QSaveFile;
class QString;

namespace Rureva {

// Flushes `file` and commits it: true when every byte written reached the
// disk and the file replaced its target. QSaveFile holds a short file in
// its write buffer until it is closed, and commit() goes ahead even when
// that last flush fails, replacing the target with the bytes that fit. Here
// a refused flush discards the new file and leaves the target as it was.
// `error`, when given, receives the reason of a failure.
bool CommitSaveFile(QSaveFile& file, QString* error = nullptr);

}  // namespace Rureva
