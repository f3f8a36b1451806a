#pragma once

// How the remote-control page writes values as text, both ways: the page's
// `newValue` readings and the texts the desktop sends back. Plain functions
// without state, usable on any thread.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <string>

namespace Rureva {
namespace remote_values {

// --- readings of a page's `newValue`

// True unless the text up to its first NUL byte is exactly "0" (an empty
// text reads true).
bool ReadSwitch(const std::string& text);
// The leading decimal integer as the C library's atoi reads it (0 when
// there is none); values outside the 32-bit range are clamped to it.
int32_t ReadInteger(const std::string& text);
// The leading floating-point number as the C library's atof reads it.
double ReadDecimal(const std::string& text);
// The integer reading divided by 100 in single precision, widened.
double ReadHundredths(const std::string& text);

// --- texts sent to the page

// "1" or "0".
std::string FlagText(bool value);
// The integer in decimal.
std::string IntegerText(int64_t value);
// A fraction of 0..1 as a whole percentage, halves rounded away from zero.
std::string PercentText(double fraction);
int32_t PercentOf(double fraction);
// Fixed notation with six digits after the point (printf's "%f").
std::string SixDecimalsText(double value);

// --- thumbnails

// The short type of a picture file: by the name's suffix (jpg and jpeg give
// "jpeg"; png, gif, bmp), else by its first bytes (JPEG, PNG), else the
// lower-case suffix itself (empty without one).
std::string ImageTypeOf(const QString& file_name, const QByteArray& content);

}  // namespace remote_values
}  // namespace Rureva
