#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

QString AiRecordingEnums::FormatDisplayTime(qint64 position_ms) {
  const qint64 hours = position_ms / 3600000;
  const qint64 minutes = (position_ms / 1000 - hours * 3600) / 60;
  const qint64 seconds = position_ms / 1000 - (position_ms / 60000) * 60;
  return QStringLiteral("%1:%2:%3")
      .arg(hours, 2, 10, QLatin1Char('0'))
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'));
}

}  // namespace Rureva
