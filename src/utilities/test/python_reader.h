#pragma once

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <string>

namespace veyra_test {

// Runs `script` under /usr/bin/python3 with `path` as its argument and
// gives what it printed, or "<python failed: ...>" with its error output.
inline std::string PythonOnFile(const char* script, const QString& path) {
  QProcess p;
  p.start("/usr/bin/python3", QStringList{"-c", QString::fromUtf8(script), path});
  if (!p.waitForFinished(60000)) return "<python did not finish>";
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    return "<python failed: " + p.readAllStandardError().trimmed().toStdString() + ">";
  }
  return p.readAllStandardOutput().trimmed().toStdString();
}

// The document in `path` as Python's json module reads it, printed again
// with sorted keys; "<python failed: ...>" when it does not parse.
inline std::string PythonJson(const QString& path) {
  return PythonOnFile(
      "import json, sys\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    print(json.dumps(json.loads(f.read().decode('utf-8')), sort_keys=True))\n",
      path);
}

// The names in the folder of `path`, so that a temporary file left beside
// it shows.
inline QStringList NamesBeside(const QString& path) {
  return QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                         QDir::Name);
}

}  // namespace veyra_test
