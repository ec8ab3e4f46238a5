// Creating a driver session (number, object, initialization) and closing it.
#pragma once

#include <memory>

#include "nrt/driver_session.hpp"
#include "vi_types.h"

namespace nrt {

// Makes the session object of this driver for a new number.
using SessionFactory = std::unique_ptr<DriverSession> (*)(ViSession sessionHandle);

ViStatus CreateSession(ViConstString resourceName, ViBoolean idQuery, ViBoolean reset, ViConstString optionString,
                       ViSession* vi, SessionFactory factory);
ViStatus CloseSession(ViSession vi);

}  // namespace nrt

namespace nrt {

// This driver's session object; defined by the instrument layer.
std::unique_ptr<DriverSession> MakeDriverSession(ViSession sessionHandle);

}  // namespace nrt
