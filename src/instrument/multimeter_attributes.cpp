// Getters and setters of the multimeter attributes. Not built yet: every call answers
// VI_ERROR_NIMPL_OPER.
#include "attributes/accessors.hpp"
#include "platform/visa.hpp"

namespace zx4127 {

#define NOT_YET(...) \
    { return VI_ERROR_NIMPL_OPER; }

ViStatus ZX4127_get_SYSTEM_SERIAL_NUMBER(ViSession, ViConstString, ViInt32, ViChar[]) NOT_YET()
ViStatus ZX4127_get_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(ViSession, ViConstString, ViInt32*) NOT_YET()
ViStatus ZX4127_set_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(ViSession, ViConstString, ViInt32) NOT_YET()
ViStatus ZX4127_get_STATUS_STANDARD_EVENT_ENABLE_REGISTER(ViSession, ViConstString, ViInt32*) NOT_YET()
ViStatus ZX4127_set_STATUS_STANDARD_EVENT_ENABLE_REGISTER(ViSession, ViConstString, ViInt32) NOT_YET()
ViStatus ZX4127_get_FREQUENCY_VOLTAGE_RANGE(ViSession, ViConstString, ViReal64*) NOT_YET()
ViStatus ZX4127_set_FREQUENCY_VOLTAGE_RANGE(ViSession, ViConstString, ViReal64) NOT_YET()
ViStatus ZX4127_get_FUNCTION(ViSession, ViConstString, ViInt32*) NOT_YET()
ViStatus ZX4127_set_FUNCTION(ViSession, ViConstString, ViInt32) NOT_YET()
ViStatus ZX4127_get_RANGE(ViSession, ViConstString, ViReal64*) NOT_YET()
ViStatus ZX4127_set_RANGE(ViSession, ViConstString, ViReal64) NOT_YET()
ViStatus ZX4127_get_TRIGGER_SOURCE(ViSession, ViConstString, ViInt32*) NOT_YET()
ViStatus ZX4127_set_TRIGGER_SOURCE(ViSession, ViConstString, ViInt32) NOT_YET()
ViStatus ZX4127_get_TRIGGER_DELAY(ViSession, ViConstString, ViReal64*) NOT_YET()
ViStatus ZX4127_set_TRIGGER_DELAY(ViSession, ViConstString, ViReal64) NOT_YET()
ViStatus ZX4127_get_RESOLUTION_ABSOLUTE(ViSession, ViConstString, ViReal64*) NOT_YET()
ViStatus ZX4127_set_RESOLUTION_ABSOLUTE(ViSession, ViConstString, ViReal64) NOT_YET()
ViStatus ZX4127_get_SAMPLE_COUNT(ViSession, ViConstString, ViInt32*) NOT_YET()
ViStatus ZX4127_set_SAMPLE_COUNT(ViSession, ViConstString, ViInt32) NOT_YET()
ViStatus ZX4127_get_TRIGGER_COUNT(ViSession, ViConstString, ViInt32*) NOT_YET()
ViStatus ZX4127_set_TRIGGER_COUNT(ViSession, ViConstString, ViInt32) NOT_YET()
ViStatus ZX4127_get_TRIGGER_SLOPE(ViSession, ViConstString, ViInt32*) NOT_YET()
ViStatus ZX4127_set_TRIGGER_SLOPE(ViSession, ViConstString, ViInt32) NOT_YET()

#undef NOT_YET

}  // namespace zx4127
