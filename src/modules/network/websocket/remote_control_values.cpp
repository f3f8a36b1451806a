/*
 * Turns the page's text into numbers and switches, formats values going back, and names picture
 * types. The numeric readers take a leading number and ignore what follows, so malformed text
 * gives 0 instead of an error. The only shared state is one C locale, created on first use and
 * kept for the life of the process.
 */
#include "modules/network/websocket/remote_control_values.h"

#include <QtCore/QFileInfo>

#include <locale.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Rureva {
namespace remote_values {

namespace {

// The page writes numbers with a decimal point whatever the desktop's
// language; the process locale (set from the environment by Qt) must not
// change how they read.
locale_t RemoteValuesCLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

}  // namespace

// Only the exact text counts as off: "0.0" and "false" both read true.
bool ReadSwitch(const std::string& text) { return std::strcmp(text.c_str(), "0") != 0; }

int32_t ReadInteger(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll saturates on overflow, so even longer digit strings still land on the right limit
  // here.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double ReadDecimal(const std::string& text) { return strtod_l(text.c_str(), nullptr, RemoteValuesCLocale()); }

double ReadHundredths(const std::string& text) {
  // "150" gives 1.5; "12.7" gives about 0.12, as the integer reading drops the fraction.
  return static_cast<double>(static_cast<float>(ReadInteger(text)) / 100.0f);
}

std::string FlagText(bool value) { return value ? "1" : "0"; }

std::string IntegerText(int64_t value) { return std::to_string(value); }

int32_t PercentOf(double fraction) {
  const double percent = std::round(fraction * 100.0);
  // Negated so that NaN, which fails every comparison, returns here and never reaches the
  // undefined cast.
  if (!(percent > INT32_MIN)) return INT32_MIN;
  if (!(percent < INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(percent);
}

std::string PercentText(double fraction) { return IntegerText(PercentOf(fraction)); }

std::string SixDecimalsText(double value) {
  // Wide enough for the largest double in fixed notation.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return std::string();
  // to_chars writes no terminating NUL, so the end pointer sets the length.
  return std::string(buffer, result.ptr);
}

std::string ImageTypeOf(const QString& file_name, const QByteArray& content) {
  const QString suffix = QFileInfo(file_name).suffix().toLower();
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return "jpeg";
  if (suffix == QLatin1String("png") || suffix == QLatin1String("gif") || suffix == QLatin1String("bmp")) {
    return suffix.toStdString();
  }
  // Reached only for other suffixes: PNG bytes named "a.tmp" give "png".
  if (content.startsWith(QByteArray::fromRawData("\xFF\xD8\xFF", 3))) return "jpeg";
  if (content.startsWith(QByteArray::fromRawData("\x89PNG", 4))) return "png";
  return suffix.toUtf8().toStdString();
}

}  // namespace remote_values
}  // namespace Rureva
