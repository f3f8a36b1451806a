#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace crv {

// printf-style formatting into std::string.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const std::string& SStringPrintf(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void StringAppendF(std::string* dst, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StringAppendV(std::string* dst, const char* format, va_list ap);

// Formats with up to 32 strings as the "%s" arguments; more aborts.
extern const char* const string_printf_empty_block;
constexpr int kStringPrintfVectorMaxArgs = 32;
std::string StringPrintfVector(const char* format, const std::vector<std::string>& args);

}  // namespace crv
