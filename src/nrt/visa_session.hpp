// The VISA layer of a driver session: the resource-manager and instrument sessions, the five
// I/O operations, and the command and query primitives all instrument traffic goes through.
// It is a template over the session class it serves, whose settings (Simulate,
// QueryInstrStatus, the resource descriptor, the open time-out) it reads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "nrt/io_session.hpp"
#include "vi_types.h"

namespace nrt {

// Reply capacities, terminating NUL included.
constexpr std::size_t kResyncChunkSize = 512;
// The most a resynchronisation reads and drops before it gives up: far above any backlog of
// replies, low enough that a babbling instrument cannot keep a call busy for ever.
constexpr std::size_t kResyncMaxBytes = 1u << 20;
// Resynchronising queries carry tags 1 to kResyncTags in turn, so that the answer to one cannot
// pass for the answer to any of the kResyncTags - 1 before it.
constexpr unsigned kResyncTags = 4;
constexpr std::size_t kErrorQueueReplySize = 256;
constexpr std::size_t kOpcReplySize = 32;
// The driver's time-out for instrument I/O: opening the resource, every I/O call, and a read or
// fetch that brings no time-out of its own. The I/O calls take the DriverSetup key IoTimeout
// instead when the option string gives it.
constexpr ViUInt32 kIoTimeoutMs = 60000;
// The values IoTimeout accepts, in milliseconds: from a tight loop on a bench to an hour.
constexpr ViUInt32 kMinIoTimeoutMs = 1;
constexpr ViUInt32 kMaxIoTimeoutMs = 3600000;
// How far the VISA time-out may run past the end of a bounded call before the driver sets it
// again: a step of VISA's 1 ms clock costs no attribute call per byte.
constexpr ViUInt32 kDeadlineSlackMs = 10;

// The serial line set-up that follows opening a resource: baud rate from the option string
// when it names one, then 8N1, no flow control, line-feed termination.
ViStatus ConfigureSerialPort(ViSession instrument, std::string_view optionString);

// The baud rate the option string asks for, or 0 when it names none (the port keeps its rate).
ViUInt32 BaudRateFromOptions(std::string_view optionString);

// The IoTimeout key of an option string, looked for as Baud is (the raw text, any letter case)
// but as a whole key: "IoTimeout", optional blanks, "=" or ":", blanks, decimal digits, and then
// only blanks up to a comma, a line break or the end.
struct IoTimeoutOption {
    bool present = false;       // the key occurs
    bool valid = false;         // its value is a number of milliseconds within the range
    ViUInt32 milliseconds = 0;  // when valid
    std::string_view key;       // as written
    std::string_view value;     // as written, up to the next comma or line break
};
IoTimeoutOption IoTimeoutFromOptions(std::string_view optionString);

template <typename Session>
class VisaSession : public IoSession {
public:
    ViStatus Open() override;
    ViStatus Close() override;
    ViStatus ClearStatus() override;
    ViStatus QueryIdentity(std::string& manufacturer, std::string& model, std::string& serialNumber,
                           std::string& firmwareRevision) override;
    ViStatus CheckStatus() override;

    // Instrument I/O primitives, called with the session lock held.
    ViStatus SendCommand(const char* command);
    // length, when not null, receives the count of reply bytes (NUL bytes of the reply count).
    ViStatus QueryResponse(const char* query, char* reply, std::size_t capacity, std::size_t* length = nullptr);
    ViStatus CheckErrorQueue();
    ViStatus WaitOperationComplete();
    bool IsSerialInterface();

    ViSession ResourceManager() const { return resourceManager; }
    ViSession Instrument() const { return instrument; }
    // True after a query ended without its whole reply, until the session is back in step.
    bool OutOfStep() const { return outOfStep; }
    // The VISA time-out of the driver's own queries and waits (IoTimeout, or kIoTimeoutMs).
    ViUInt32 IoTimeout() const { return ioTimeout; }

    // A bound on the whole of one call: from StartDeadline to EndDeadline every VISA I/O call
    // gets at most the time that is left, and at most IoTimeout unless the I/O cap is lifted
    // (the reading's own read, which the caller's time-out governs alone). A call that finds no
    // time left fails with VI_ERROR_TMO before it sends anything. EndDeadline puts the
    // time-out in force before back when the deadline changed it, as a read does.
    void StartDeadline(ViUInt32 milliseconds);
    void SetIoCap(bool capped) { deadline.capped = capped; }
    void EndDeadline();

    // A failure VISA returned, recorded where it was found with VISA's own text for the status
    // (viStatusDesc) as the whole description; other statuses pass through untouched. Returns
    // the status, or the session services' failure to record it.
    ViStatus FromVisa(ViStatus status);

protected:
    VisaSession() = default;
    // The open steps shared by every session: the resource manager, then the resource.
    ViStatus OpenResource();

    ViSession resourceManager = 0;
    ViSession instrument = 0;
    ViUInt32 ioTimeout = kIoTimeoutMs;

private:
    Session& Self() { return static_cast<Session&>(*this); }
    // Reads and drops what earlier unfinished queries still have to deliver; see QueryResponse.
    ViStatus Resynchronize();
    // Whether a reply line is the answer to the resynchronising query with this tag.
    bool IsOwnIdentityLine(std::string_view line, unsigned tag);

    // Before each VISA I/O call: the time-out that keeps it within the deadline, if one is set.
    ViStatus BoundIo();

    struct Deadline {
        bool active = false;
        bool capped = true;  // no I/O call gets more than IoTimeout
        std::chrono::steady_clock::time_point at;
        bool changed = false;  // the deadline has set the VISA time-out
        ViUInt32 saved = 0;    // the time-out before that
        ViUInt32 applied = 0;  // the time-out the deadline set last
    };

    bool outOfStep = false;
    unsigned resyncTag = 0;  // the tag of the last resynchronising query, 1 to kResyncTags
    Deadline deadline;
};

}  // namespace nrt
