// The driver's binding to VISA: the standard C names and values, from our own VISA header.
// Any VISA library exporting these names serves at link time.
#pragma once

#include "vi_visa.h"
