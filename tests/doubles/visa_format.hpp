// visa_format.hpp - the formatted-I/O engine of the VISA double (see visa_double.hpp for
// the conversions it knows). Both functions take their arguments from *args and leave it
// positioned after the last one used, so a query formats and scans from one list.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "vi_visa.h"

namespace doubles {
namespace visa {
namespace detail {

// Appends the expansion of format to out.
ViStatus FormatWrite(const char* format, va_list* args, std::string& out);

// Scans input by format; *consumed is the count of input bytes used.
ViStatus ScanRead(const char* format, const std::string& input, std::size_t* consumed, va_list* args);

}  // namespace detail
}  // namespace visa
}  // namespace doubles
