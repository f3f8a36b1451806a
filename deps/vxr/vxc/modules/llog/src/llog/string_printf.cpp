/*
 * Formats printf-style text into `std::string`. `StringAppendV` does the work, and the other
 * functions reach it by way of their own argument lists, differing in whether they return a new
 * string, replace the target or append to it.
 */
#include "llog/string_printf.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace crv {

const char* const string_printf_empty_block = "";

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  char space[1024];
  va_list backup_ap;
  // `vsnprintf` uses up the list it is given, so each pass works on a copy and `ap` stays fit for
  // the second one.
  va_copy(backup_ap, ap);
  int result = vsnprintf(space, sizeof(space), format, backup_ap);
  va_end(backup_ap);

  if (result < 0) return;
  // The terminating NUL needs a byte too: 1023 characters still fit the stack buffer, while 1024
  // go to a heap buffer of 1025.
  if (result < static_cast<int>(sizeof(space))) {
    dst->append(space, static_cast<size_t>(result));
    return;
  }

  const int length = result + 1;
  std::unique_ptr<char[]> buf(new char[length]);
  va_copy(backup_ap, ap);
  result = vsnprintf(buf.get(), static_cast<size_t>(length), format, backup_ap);
  va_end(backup_ap);
  if (result >= 0 && result < length) dst->append(buf.get(), static_cast<size_t>(result));
}

std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

const std::string& SStringPrintf(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The old text goes before formatting starts, so no argument may point into `dst`.
  dst->clear();
  StringAppendV(dst, format, ap);
  va_end(ap);
  return *dst;
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
std::string StringPrintfVector(const char* format, const std::vector<std::string>& args) {
  if (args.size() > static_cast<size_t>(kStringPrintfVectorMaxArgs)) {
    fprintf(stderr,
            "StringPrintfVector currently only supports up to %d arguments. "
            "Feel free to add support for more if you need it.\n",
            kStringPrintfVectorMaxArgs);
    abort();
  }
  const char* a[kStringPrintfVectorMaxArgs];
  for (size_t i = 0; i < args.size(); ++i) a[i] = args[i].c_str();
  // The call below passes 32 pointers whatever the format asks for, so slots past the last
  // argument need a valid one.
  for (size_t i = args.size(); i < static_cast<size_t>(kStringPrintfVectorMaxArgs); ++i)
    a[i] = string_printf_empty_block;
  return StringPrintf(format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                      a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21],
                      a[22], a[23], a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31]);
}
#pragma GCC diagnostic pop

}  // namespace crv
