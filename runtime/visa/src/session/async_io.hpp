// viReadAsync / viWriteAsync / viTerminate: each job runs on a thread of its own and ends with
// a VI_EVENT_IO_COMPLETION event on its session (job id, status, count, buffer, operation name).
#pragma once

#include <memory>

#include "session/instrument_session.hpp"

namespace zxvisa {

// The caller's buffer must stay valid until the completion event arrives, as VISA requires.
ViStatus StartAsyncRead(const std::shared_ptr<InstrumentSession>& session, ViPBuf buffer, ViUInt32 count, ViJobId* job);
ViStatus StartAsyncWrite(const std::shared_ptr<InstrumentSession>& session, ViConstBuf buffer, ViUInt32 count,
                         ViJobId* job);
// Ends a job of this session that is still running: its event then carries VI_ERROR_ABORT.
// VI_ERROR_INV_JOB_ID for a job that is not running on this session.
ViStatus TerminateJob(const InstrumentSession& session, ViJobId job);

}  // namespace zxvisa
