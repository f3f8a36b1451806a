/*
 * Registers the preview and recorder enums with Qt's meta-type system; repeated calls are
 * harmless, as existing registrations are reused.
 */
#include "preview_record_session/preview_record_enums.h"

#include <QMetaType>

namespace Rureva {

void PreviewRecordEnums::RegisterMetaTypes() {
  qRegisterMetaType<PreviewState>();
  qRegisterMetaType<PreviewError>();
  qRegisterMetaType<RecorderState>();
  qRegisterMetaType<RecorderError>();
  qRegisterMetaType<FinishRecordReason>();
}

}  // namespace Rureva
