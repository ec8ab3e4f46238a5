// The texts viStatusDesc gives, one for every status the library returns.
#ifndef ZX_VISA_STATUS_TEXT_H
#define ZX_VISA_STATUS_TEXT_H

#include "vi_types.h"

namespace zxvisa {

// nullptr for a status the library does not know.
const char* StatusText(ViStatus status);

}  // namespace zxvisa

#endif
