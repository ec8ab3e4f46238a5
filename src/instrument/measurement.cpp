// Configuring, starting, reading and fetching measurements.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "instrument/zx4127_driver_session.hpp"
#include "nrt/text.hpp"
#include "platform/visa.hpp"

namespace zx4127 {
namespace {

constexpr std::size_t kReadingReplySize = 4096;
constexpr std::size_t kFirstValueSize = 512;

// Sets the VISA time-out for one read and puts the previous value back when the read is
// over, failed or not. Only a previous value that is positive as a signed 32-bit number is
// put back: 0, VI_TMO_INFINITE and every other value with the top bit set stay replaced.
class ScopedIoTimeout {
public:
    // fallbackMs: what counts as the previous value when it cannot be read.
    ScopedIoTimeout(ViSession instrument, ViUInt32 fallbackMs) : instrument_(instrument), fallback_(fallbackMs) {}
    ~ScopedIoTimeout() {
        if (applied_ && static_cast<ViInt32>(saved_) > 0) viSetAttribute(instrument_, VI_ATTR_TMO_VALUE, saved_);
    }
    ScopedIoTimeout(const ScopedIoTimeout&) = delete;
    ScopedIoTimeout& operator=(const ScopedIoTimeout&) = delete;

    ViStatus Apply(ViUInt32 timeoutMs) {
        ViUInt32 saved = 0;
        if (viGetAttribute(instrument_, VI_ATTR_TMO_VALUE, &saved) < VI_SUCCESS) saved = fallback_;
        saved_ = saved;
        const ViStatus status = viSetAttribute(instrument_, VI_ATTR_TMO_VALUE, timeoutMs);
        if (status < VI_SUCCESS) return status;
        applied_ = true;
        return status;
    }

private:
    ViSession instrument_;
    ViUInt32 fallback_;
    ViUInt32 saved_ = 0;
    bool applied_ = false;
};

// A positive maxTime bounds the whole read: what the configuration and its *OPC? wait take
// comes out of it. The deadline ends, and the time-out in force before goes back, with the call.
class ScopedDeadline {
public:
    ScopedDeadline(ZX4127DriverSession& session, ViUInt32 milliseconds) : session_(session) {
        session_.StartDeadline(milliseconds);
    }
    ~ScopedDeadline() { session_.EndDeadline(); }
    ScopedDeadline(const ScopedDeadline&) = delete;
    ScopedDeadline& operator=(const ScopedDeadline&) = delete;

private:
    ZX4127DriverSession& session_;
};

// What an instrument sends with its readings is text: numbers, commas, signs, units in
// printable letters, white space and the terminator. A control byte or a byte outside ASCII
// makes the reply line noise, even where it starts with digits.
bool IsTextReply(std::string_view reply) {
    for (const char c : reply) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte > 0x7E) && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

}  // namespace

ViStatus ZX4127DriverSession::ConfigureMeasurement(ViInt32 function, ViReal64 range, ViReal64 resolution) {
    if (GetRangeCheck() && !IsValidFunction(function)) return ZX4127_ERROR_INVALID_VALUE;
    if (GetRangeCheck() && (!std::isfinite(range) || !std::isfinite(resolution))) return ZX4127_ERROR_INVALID_VALUE;
    settings.range = range;
    settings.resolution = resolution;
    settings.function = function;
    // Sent whatever Cache says; the values stay stored when the send fails.
    const ViStatus status = SendConfiguration();
    return status < VI_SUCCESS ? status : VI_SUCCESS;
}

ViStatus ZX4127DriverSession::Initiate() {
    ViStatus status = VI_SUCCESS;
    if (GetCache()) {
        // The configuration first: it resets the instrument's trigger system.
        if ((status = SendConfiguration()) < VI_SUCCESS) return status;
        if ((status = SendTriggerSource(settings.triggerSource)) < VI_SUCCESS) return status;
        if ((status = SendTriggerDelay(settings.triggerDelay)) < VI_SUCCESS) return status;
        if ((status = SendTriggerSlope(settings.triggerSlope)) < VI_SUCCESS) return status;
        if ((status = SendSampleCount(settings.sampleCount)) < VI_SUCCESS) return status;
        if ((status = SendTriggerCount(settings.triggerCount)) < VI_SUCCESS) return status;
    }
    if ((status = SendCommand("INIT\n")) < VI_SUCCESS) return status;
    if ((status = CheckErrorQueue()) < VI_SUCCESS) return status;
    return VI_SUCCESS;
}

ViStatus ZX4127DriverSession::Read(ViInt32 maxTimeMs, ViReal64* reading) {
    if (maxTimeMs > 0 && !GetSimulate() && Instrument() != 0) {
        ScopedDeadline bound(*this, static_cast<ViUInt32>(maxTimeMs));
        if (GetCache()) {
            const ViStatus status = SendConfiguration();
            if (status < VI_SUCCESS) return status;
        }
        return ReadMeasurement("READ?\n", reading);
    }
    // Without a time-out of the caller's the reading may take the driver's whole 60000 ms.
    if (GetCache()) {
        const ViStatus status = SendConfiguration();
        if (status < VI_SUCCESS) return status;
    }
    return ReadWithTimeout("READ?\n", nrt::kIoTimeoutMs, reading);
}

ViStatus ZX4127DriverSession::Fetch(ViReal64* reading) {
    return ReadWithTimeout("FETC?\n", nrt::kIoTimeoutMs, reading);
}

ViStatus ZX4127DriverSession::ReadWithTimeout(const char* query, ViUInt32 timeoutMs, ViReal64* reading) {
    if (GetSimulate() || Instrument() == 0) return ReadMeasurement(query, reading);
    ScopedIoTimeout timeout(Instrument(), IoTimeout());
    const ViStatus status = timeout.Apply(timeoutMs);
    if (status < VI_SUCCESS) return FromVisa(status);
    return ReadMeasurement(query, reading);
}

ViStatus ZX4127DriverSession::ReadMeasurement(const char* query, ViReal64* reading) {
    if (reading == nullptr) return VI_ERROR_INV_PARAMETER;
    if (GetSimulate()) {
        *reading = NextSimulatedReading();
        return VI_SUCCESS;
    }
    char reply[kReadingReplySize];
    // The reading's own read is bounded by the caller's time-out alone, not by IoTimeout.
    SetIoCap(false);
    std::size_t replyLength = 0;
    const ViStatus status = QueryResponse(query, reply, sizeof reply, &replyLength);
    SetIoCap(true);
    if (status < VI_SUCCESS) return status;

    // Several comma-separated readings arrive when sample or trigger count is above 1: the
    // first one is the reading.
    char firstValue[kFirstValueSize];
    const std::size_t length = std::min(std::strlen(reply), sizeof firstValue - 1);
    std::memcpy(firstValue, reply, length);
    firstValue[length] = '\0';
    if (char* comma = std::strchr(firstValue, ',')) *comma = '\0';
    // A reply without a number is no reading: a 0.0 taken from it would look real.
    ViReal64 value = 0.0;
    if (!nrt::TryParseDoubleC(firstValue, &value)) {
        return RecordErrorWithDetail(ZX4127_ERROR_INVALID_READING, "The reply to %s was \"%s\".",
                                     {nrt::StripBlanks(query), nrt::PrintableExcerpt(firstValue, 64)});
    }
    const std::string_view whole(reply, replyLength);
    if (!IsTextReply(whole)) {
        return RecordErrorWithDetail(ZX4127_ERROR_INVALID_READING, "The reply to %s was line noise: \"%s\".",
                                     {nrt::StripBlanks(query), nrt::PrintableExcerpt(whole, 64)});
    }
    *reading = value;
    return CheckErrorQueue();
}

ViStatus ZX4127DriverSession::Abort() { return VI_SUCCESS; }

ViStatus ZX4127DriverSession::SendSoftwareTrigger() {
    if (settings.triggerSource != ZX4127_VAL_SOFTWARE_TRIG) return ZX4127_ERROR_TRIGGER_NOT_SOFTWARE;
    const ViStatus status = SendCommand("*TRG\n");
    if (status < VI_SUCCESS) return status;
    return CheckErrorQueue();
}

}  // namespace zx4127
