// The VISA layer of a driver session: the resource-manager and instrument sessions, the five
// I/O operations, and the command and query primitives all instrument traffic goes through.
// It is a template over the session class it serves, whose settings (Simulate,
// QueryInstrStatus, the resource descriptor, the open time-out) it reads.
#pragma once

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
constexpr std::size_t kErrorQueueReplySize = 256;
constexpr std::size_t kOpcReplySize = 32;
// The driver's one time-out for instrument I/O: opening the resource, every I/O call, and a
// read or fetch that brings no time-out of its own.
constexpr ViUInt32 kIoTimeoutMs = 60000;

// The serial line set-up that follows opening a resource: baud rate from the option string
// when it names one, then 8N1, no flow control, line-feed termination.
ViStatus ConfigureSerialPort(ViSession instrument, std::string_view optionString);

// The baud rate the option string asks for, or 0 when it names none (the port keeps its rate).
ViUInt32 BaudRateFromOptions(std::string_view optionString);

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
    ViStatus QueryResponse(const char* query, char* reply, std::size_t capacity);
    ViStatus CheckErrorQueue();
    ViStatus WaitOperationComplete();
    bool IsSerialInterface();

    ViSession ResourceManager() const { return resourceManager; }
    ViSession Instrument() const { return instrument; }
    // True after a query ended without its whole reply, until the session is back in step.
    bool OutOfStep() const { return outOfStep; }

protected:
    VisaSession() = default;
    // The open steps shared by every session: the resource manager, then the resource.
    ViStatus OpenResource();

    ViSession resourceManager = 0;
    ViSession instrument = 0;

private:
    Session& Self() { return static_cast<Session&>(*this); }
    // Reads and drops what earlier unfinished queries still have to deliver; see QueryResponse.
    ViStatus Resynchronize();
    // Whether a reply line (terminator stripped) is the identity line read at open.
    bool IsIdentityLine(std::string_view line);

    bool outOfStep = false;
    unsigned identityRepliesOwed = 0;  // resynchronising *IDN? queries not yet answered
};

}  // namespace nrt
