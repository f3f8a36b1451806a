#include "utilities/helper/save_file.h"

#include <QtCore/QSaveFile>
#include <QtCore/QString>

namespace Rureva {

bool CommitSaveFile(QSaveFile& file, QString* error) {
  if (file.flush() && file.commit()) return true;
  if (error) *error = file.errorString();
  // After a refused flush the file is still open: a later commit() must not
  // rename it into place either.
  file.cancelWriting();
  return false;
}

}  // namespace Rureva
