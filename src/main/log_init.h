#pragma once

#include <QtCore/QtGlobal>

#include <string>

class QMessageLogContext;
class QString;

// Cleans up old logs, opens this start's log file in the day folder and
// routes Qt's messages into the log. Returns the day folder path (UTF-8).
std::string InitLogPath();

// Qt message handler: every framework message becomes an info line.
void CustomQtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
