// The texts viStatusDesc gives, one for every status the library returns.
#pragma once

#include "vi_types.h"

namespace zxvisa {

// nullptr for a status the library does not know.
const char* StatusText(ViStatus status);

}  // namespace zxvisa
