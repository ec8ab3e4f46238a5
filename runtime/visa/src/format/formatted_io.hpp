// viPrintf / viScanf conversions. The format comes from our caller; the bytes scanned come
// from the instrument, so every store is bounded by the conversion's field width.
#pragma once

#include <cstdarg>
#include <string>

#include "vi_types.h"

namespace zxvisa {

// Checked before any byte moves: VI_ERROR_INV_FMT for a malformed format, VI_ERROR_NSUP_FMT
// for a conversion we do not offer.
ViStatus CheckWriteFormat(const char* format);
ViStatus CheckReadFormat(const char* format);

// Builds the text of a write format. args is advanced past the arguments used.
ViStatus FormatText(const char* format, va_list* args, std::string* out);

// One message of input, byte by byte; Peek reports -1 once the message has ended.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    virtual ViStatus Peek(int* byte) = 0;
    virtual void Advance() = 0;
};

// Scans input against a read format. Input that does not match the format gives
// VI_ERROR_IO; what follows the last byte consumed stays in the source.
ViStatus ScanText(const char* format, va_list* args, MessageSource& in);

}  // namespace zxvisa
