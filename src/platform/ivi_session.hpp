// The driver's binding to the IVI session services (session numbers, data pointer, lock,
// error record), by their standard C names.
#pragma once

#include "ivi_session.h"
