// Answers of the update and translation services and the firmware packages
// they point at, which come from the network: the input's first byte picks
// the reader (update check of the client, of a firmware, translation check,
// digest check of an unsigned or a signed firmware package) and the
// language, the second the HTTP status, the rest is the body. A reader may
// refuse; it must not crash or hang.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>

#include "modules/network/network_manager.h"
#include "qt_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  veyra_fuzz::StartQtApplication();
  static const int statuses[] = {200, 200, 200, 204, 301, 404, 500, 0};
  static const char* const languages[] = {"en_us", "de_de", "ja_jp", ""};
  const int status = statuses[data[1] % 8];
  const QString language = QString::fromLatin1(languages[(data[0] >> 3) % 4]);
  const QByteArray body(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
  switch (data[0] % 5) {
    case 0:
      Rureva::ParseUpdateAnswer(status, body, false, language);
      break;
    case 1:
      Rureva::ParseUpdateAnswer(status, body, true, language);
      break;
    case 2: {
      Rureva::TranslationInfo info;
      Rureva::ParseTranslationAnswer(status, body, info);
      break;
    }
    case 3:
      Rureva::FirmwarePackageDigestMatches(body, false);
      break;
    default:
      Rureva::FirmwarePackageDigestMatches(body, true);
      break;
  }
  return 0;
}
