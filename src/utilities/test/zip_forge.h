#pragma once

#include <QtCore/QProcessEnvironment>

// The environment for a Python script that imports zip_forge, the helper
// beside this header that makes archives lie about their entries.
inline QProcessEnvironment ZipForgeEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString dir = QStringLiteral(VEYRA_SOURCE_DIR "/src/utilities/test");
  const QString old = env.value(QStringLiteral("PYTHONPATH"));
  env.insert(QStringLiteral("PYTHONPATH"), old.isEmpty() ? dir : dir + QLatin1Char(':') + old);
  return env;
}
