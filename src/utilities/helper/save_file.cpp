#include "utilities/helper/save_file.h"

#include <QtCore/QSaveFile>
#include <QtCore/QString>

namespace Rureva {

bool CommitSaveFile(QSaveFile& file, QString* error) {
  if (!file.isOpen()) {
    if (error) *error = file.errorString();
    return false;
  }
  if (!file.flush()) {
    // Kept before cancelWriting() puts its own text in its place.
    if (error) *error = file.errorString();
    file.cancelWriting();
    file.commit();  // removes the temporary file
    return false;
  }
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace Rureva
