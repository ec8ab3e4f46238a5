// viReadToFile and viWriteFromFile: a session's message I/O with a file at the other end.
#pragma once

#include "session/instrument_session.hpp"

namespace zxvisa {

// Reads up to count bytes (as viRead) into the file, which is created with mode 0666 (less the
// umask) and truncated, or appended to when VI_ATTR_FILE_APPEND_EN is true.
// VI_ERROR_FILE_ACCESS when it cannot be opened, VI_ERROR_FILE_IO when a write fails.
ViStatus ReadToFile(InstrumentSession& session, const char* path, ViUInt32 count, ViUInt32* total);
// Writes the first count bytes of the file (all of it when shorter) as one message.
ViStatus WriteFromFile(InstrumentSession& session, const char* path, ViUInt32 count, ViUInt32* total);

}  // namespace zxvisa
