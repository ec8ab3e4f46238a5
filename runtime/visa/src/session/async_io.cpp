#include "session/async_io.hpp"

#include <map>
#include <mutex>
#include <thread>

#include "session/events.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

struct Job {
    const InstrumentSession* session;
    std::shared_ptr<std::atomic<bool>> stop;
};

// Jobs that are still running; a job leaves the table before its event is raised.
struct JobTable {
    std::mutex mutex;
    std::map<ViJobId, Job> running;
    uint32_t issued = 0;  // jobs started in this process
};

// Job ids are opaque: the n-th job of the process gets the n-th value of a bijection of the
// 31-bit counters (an odd multiplier), with the top bit set. So an id is never 0
// (VI_NULL_JOB_ID), never a small integer a caller might take for an index or a count, and
// never given twice in one process: after 2^31 - 1 jobs, no more are started.
constexpr uint32_t kMaxJobs = 0x7FFFFFFFu;
ViJobId JobIdOf(uint32_t n) { return 0x80000000u | ((n * 0x9E3779B1u) & 0x7FFFFFFFu); }

JobTable& Jobs() {
    static JobTable* table = new JobTable;  // never destroyed: workers may outlive static destructors
    return *table;
}

template <typename Work>
ViStatus Start(const std::shared_ptr<InstrumentSession>& session, const char* operation, void* buffer, Work work,
               ViJobId* job) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ViJobId id = 0;
    {
        JobTable& t = Jobs();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.issued == kMaxJobs) return VI_ERROR_SYSTEM_ERROR;
        id = JobIdOf(++t.issued);
        t.running[id] = Job{session.get(), stop};
    }
    *job = id;
    try {
        std::thread([session, operation, buffer, work, stop, id] {
            ViUInt32 count = 0;
            const ViStatus st = work(*session, *stop, &count);
            {
                JobTable& t = Jobs();
                std::lock_guard<std::mutex> lock(t.mutex);
                t.running.erase(id);
            }
            session->Events().Post(VI_EVENT_IO_COMPLETION,
                                   {{VI_ATTR_JOB_ID, AttrValue::U32(id)},
                                    {VI_ATTR_STATUS, AttrValue::U32(static_cast<ViUInt32>(st))},
                                    {VI_ATTR_RET_COUNT_32, AttrValue::U32(count)},
                                    {VI_ATTR_RET_COUNT_64, AttrValue::U64(count)},
                                    {VI_ATTR_BUFFER, AttrValue::Addr(reinterpret_cast<uintptr_t>(buffer))},
                                    {VI_ATTR_OPER_NAME, AttrValue::Text(operation)}});
        }).detach();
    } catch (...) {
        JobTable& t = Jobs();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.running.erase(id);
        *job = VI_NULL_JOB_ID;
        return VI_ERROR_SYSTEM_ERROR;  // no thread could be started
    }
    return VI_SUCCESS;
}

}  // namespace

ViStatus StartAsyncRead(const std::shared_ptr<InstrumentSession>& session, ViPBuf buffer, ViUInt32 count,
                        ViJobId* job) {
    return Start(
        session, "viReadAsync", buffer,
        [buffer, count](InstrumentSession& s, const std::atomic<bool>& stop, ViUInt32* got) {
            return s.ReadStoppable(buffer, count, got, stop);
        },
        job);
}

ViStatus StartAsyncWrite(const std::shared_ptr<InstrumentSession>& session, ViConstBuf buffer, ViUInt32 count,
                         ViJobId* job) {
    return Start(
        session, "viWriteAsync", const_cast<ViByte*>(buffer),
        [buffer, count](InstrumentSession& s, const std::atomic<bool>& stop, ViUInt32* written) {
            // A write is not cut short once it has begun; a job ended before it began writes nothing.
            if (stop) return VI_ERROR_ABORT;
            return s.Write(buffer, count, written);
        },
        job);
}

ViStatus TerminateJob(const InstrumentSession& session, ViJobId job) {
    JobTable& t = Jobs();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.running.find(job);
    if (it == t.running.end() || it->second.session != &session) return VI_ERROR_INV_JOB_ID;
    *it->second.stop = true;
    return VI_SUCCESS;
}

}  // namespace zxvisa
