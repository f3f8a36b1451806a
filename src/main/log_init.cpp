/*
 * Opens a log file for this start, named by the time inside a folder named by the day, then sends
 * Qt's own messages to the log.
 */
#include "log_init.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QString>

#include <cstdio>

#include "llog/llog.h"
#include "utilities/helper/helper.h"

std::string InitLogPath() {
  Rureva::Helper::CheckLogFilePath();
  const QString log_dir = Rureva::Helper::LogDirectory();
  const QString day_dir =
      log_dir + "/" + QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd"));
  QDir dir(day_dir);
  // mkdir makes one level only, so the log directory itself must exist by now. A failure goes to
  // stderr because this start's log file is not open yet, and the start continues.
  if (!dir.exists() && !QDir().mkdir(day_dir)) {
    std::fputs("failed to create log dir\n", stderr);
  }
  const std::string result = day_dir.toUtf8().toStdString();
  // The time is read apart from the date: a start at midnight may name its
  // file after the new day inside the old day's folder.
  const QString file =
      day_dir + "/" + QDateTime::currentDateTime().toString(QStringLiteral("hh_mm_ss")) + ".log";
  crv::LLog::Instance().DupLogToFile(file.toUtf8().toStdString(), true);
  qInstallMessageHandler(CustomQtMessageHandler);
  return result;
}

void CustomQtMessageHandler(QtMsgType /*type*/, const QMessageLogContext& context, const QString& msg) {
  const QString trimmed = msg.trimmed();
  if (trimmed.contains(QLatin1String("animation driver switched"), Qt::CaseInsensitive) ||
      trimmed.contains(QLatin1String("Using sg animation driver"), Qt::CaseInsensitive)) {
    return;
  }
  // Qt leaves file and function null when the build carries no message context, so null is
  // replaced by empty text.
  LLOGI << "framework message:  " << msg.toLocal8Bit().constData()
        << ", source file: " << (context.file != nullptr ? context.file : "")
        << ", source function: " << (context.function != nullptr ? context.function : "");
}
