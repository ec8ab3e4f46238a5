#include "nrt/visa_session.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ZX4127.h"
#include "nrt/driver_session.hpp"
#include "nrt/text.hpp"
#include "platform/ivi_session.hpp"
#include "platform/visa.hpp"

namespace nrt {
namespace {

constexpr ViUInt32 kDefaultBaudRate = 9600;
constexpr unsigned kStandardEventErrorBits = 0x3C;  // query, device-dependent, execution, command

}  // namespace

ViUInt32 BaudRateFromOptions(std::string_view optionString) {
    // The first "baud" in any letter case, anywhere; then the first "=" at or after it.
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i + 4 <= optionString.size(); ++i) {
        if (AsciiEqualIgnoreCase(optionString.substr(i, 4), "baud")) {
            at = i;
            break;
        }
    }
    if (at == std::string_view::npos) return 0;
    std::size_t pos = optionString.find('=', at);
    if (pos == std::string_view::npos) return kDefaultBaudRate;
    ++pos;
    while (pos < optionString.size() && (optionString[pos] == ' ' || optionString[pos] == '\t')) ++pos;
    // Unsigned 32-bit arithmetic, wrapping as such a number does: no sign, no overflow test.
    ViUInt32 rate = 0;
    bool anyDigit = false;
    while (pos < optionString.size() && optionString[pos] >= '0' && optionString[pos] <= '9') {
        rate = rate * 10u + static_cast<ViUInt32>(optionString[pos] - '0');
        anyDigit = true;
        ++pos;
    }
    return (!anyDigit || rate == 0) ? kDefaultBaudRate : rate;
}

IoTimeoutOption IoTimeoutFromOptions(std::string_view optionString) {
    IoTimeoutOption option;
    constexpr std::string_view kKey = "iotimeout";
    const auto isKeyChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+';
    };
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 0;
    for (;; ++at) {
        if (at + kKey.size() > optionString.size()) return option;
        // A whole key: "MyIoTimeout" or "IoTimeouts" name something else.
        if (AsciiEqualIgnoreCase(optionString.substr(at, kKey.size()), kKey) &&
            (at == 0 || !isKeyChar(optionString[at - 1])) &&
            (at + kKey.size() == optionString.size() || !isKeyChar(optionString[at + kKey.size()])))
            break;
    }
    option.present = true;
    option.key = optionString.substr(at, kKey.size());
    std::size_t pos = at + kKey.size();
    while (pos < optionString.size() && isBlank(optionString[pos])) ++pos;
    const bool separated = pos < optionString.size() && (optionString[pos] == '=' || optionString[pos] == ':');
    if (separated) ++pos;
    while (pos < optionString.size() && isBlank(optionString[pos])) ++pos;
    const std::size_t valueEnd = std::min(optionString.find_first_of(",\r\n", pos), optionString.size());
    option.value = StripBlanks(optionString.substr(pos, valueEnd - pos));
    if (!separated || option.value.empty() || option.value.size() > 10) return option;
    std::uint64_t milliseconds = 0;
    for (char c : option.value) {
        if (c < '0' || c > '9') return option;
        milliseconds = milliseconds * 10u + static_cast<unsigned>(c - '0');
    }
    if (milliseconds < kMinIoTimeoutMs || milliseconds > kMaxIoTimeoutMs) return option;
    option.valid = true;
    option.milliseconds = static_cast<ViUInt32>(milliseconds);
    return option;
}

ViStatus ConfigureSerialPort(ViSession instrument, std::string_view optionString) {
    ViUInt16 interfaceType = 0;
    if (viGetAttribute(instrument, VI_ATTR_INTF_TYPE, &interfaceType) < VI_SUCCESS || interfaceType != VI_INTF_ASRL)
        return VI_SUCCESS;

    if (!optionString.empty()) {
        const ViUInt32 rate = BaudRateFromOptions(optionString);
        if (rate != 0) {
            const ViStatus status = viSetAttribute(instrument, VI_ATTR_ASRL_BAUD, rate);
            if (status < VI_SUCCESS) return status;
        }
    }

    const struct {
        ViAttr attribute;
        ViAttrState value;
    } lineSetup[] = {
        {VI_ATTR_ASRL_DATA_BITS, 8},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
        {VI_ATTR_SEND_END_EN, VI_TRUE},
        {VI_ATTR_TERMCHAR, 10},
        {VI_ATTR_TERMCHAR_EN, VI_TRUE},
        {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
    };
    for (const auto& setting : lineSetup) {
        const ViStatus status = viSetAttribute(instrument, setting.attribute, setting.value);
        if (status < VI_SUCCESS) return status;
    }
    viFlush(instrument, VI_READ_BUF_DISCARD);
    return VI_SUCCESS;
}

template <typename Session>
ViStatus VisaSession<Session>::OpenResource() {
    ViStatus status = viOpenDefaultRM(&resourceManager);
    if (status < VI_SUCCESS) {
        resourceManager = 0;
        return FromVisa(status);
    }
    return FromVisa(viOpen(resourceManager, Self().IoResourceDescriptor().c_str(), VI_NO_LOCK,
                           static_cast<ViUInt32>(Self().GetOpenTimeout()), &instrument));
}

template <typename Session>
void VisaSession<Session>::StartDeadline(ViUInt32 milliseconds) {
    deadline = Deadline{};
    deadline.active = true;
    deadline.at = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

template <typename Session>
void VisaSession<Session>::EndDeadline() {
    // As a read does: only a previous value that is positive as a signed 32-bit number goes back.
    if (deadline.active && deadline.changed && static_cast<ViInt32>(deadline.saved) > 0)
        viSetAttribute(instrument, VI_ATTR_TMO_VALUE, deadline.saved);
    deadline = Deadline{};
}

template <typename Session>
ViStatus VisaSession<Session>::BoundIo() {
    if (!deadline.active) return VI_SUCCESS;
    using namespace std::chrono;
    const auto left = duration_cast<microseconds>(deadline.at - steady_clock::now()).count();
    if (left < 1000) return FromVisa(VI_ERROR_TMO);  // VISA's meaning, and its text
    // Rounded up: a call with 0.4 ms left still gets its 1 ms.
    const auto leftMs = static_cast<std::uint64_t>((left + 999) / 1000);
    const std::uint64_t wanted = deadline.capped ? std::min<std::uint64_t>(leftMs, ioTimeout) : leftMs;
    // Set again only when the time-out in force would end the call too late, or the cap changed.
    if (deadline.changed && deadline.applied <= wanted + kDeadlineSlackMs &&
        deadline.applied + kDeadlineSlackMs >= wanted)
        return VI_SUCCESS;
    if (!deadline.changed) {
        ViUInt32 saved = 0;
        if (viGetAttribute(instrument, VI_ATTR_TMO_VALUE, &saved) < VI_SUCCESS) saved = ioTimeout;
        deadline.saved = saved;
    }
    const ViStatus status = viSetAttribute(instrument, VI_ATTR_TMO_VALUE, static_cast<ViUInt32>(wanted));
    if (status < VI_SUCCESS) return FromVisa(status);
    deadline.changed = true;
    deadline.applied = static_cast<ViUInt32>(wanted);
    return VI_SUCCESS;
}

template <typename Session>
ViStatus VisaSession<Session>::FromVisa(ViStatus status) {
    if (status >= VI_SUCCESS) return status;
    ViChar text[256] = {};
    // Any open object may be asked; after a failed viOpenDefaultRM none is left but VI_NULL.
    if (viStatusDesc(resourceManager != 0 ? resourceManager : VI_NULL, status, text) < VI_SUCCESS) text[0] = '\0';
    text[sizeof text - 1] = '\0';
    // VISA's description as it stands, as the configuration server's is recorded.
    const ViStatus recorded = IviSession_SetError(Self().GetSessionHandle(), status, text);
    return recorded < VI_SUCCESS ? recorded : status;
}

template <typename Session>
ViStatus VisaSession<Session>::Open() {
    if (Self().GetSimulate()) return VI_SUCCESS;
    return OpenResource();
}

template <typename Session>
ViStatus VisaSession<Session>::Close() {
    // Decided by what is open rather than by the Simulate flag: a session opened on an
    // instrument may switch simulation on later and must still release its VISA sessions.
    if (resourceManager == 0) return VI_SUCCESS;
    // Closing the resource manager closes the instrument session opened from it.
    const ViStatus status = viClose(resourceManager);
    if (status < VI_SUCCESS) return status;
    resourceManager = 0;
    instrument = 0;
    return status;
}

template <typename Session>
ViStatus VisaSession<Session>::ClearStatus() {
    if (Self().GetSimulate()) return VI_SUCCESS;
    ViStatus status = BoundIo();
    if (status < VI_SUCCESS) return status;
    status = viPrintf(instrument, "*CLS\n");
    if (status < VI_SUCCESS) return FromVisa(status);
    return CheckStatus();
}

template <typename Session>
ViStatus VisaSession<Session>::QueryIdentity(std::string& manufacturer, std::string& model, std::string& serialNumber,
                                             std::string& firmwareRevision) {
    if (Self().GetSimulate()) return VI_SUCCESS;
    char fields[4][257] = {};
    ViStatus status = BoundIo();
    if (status < VI_SUCCESS) return status;
    status = viQueryf(instrument, "*IDN?\n", "%256[^,],%256[^,],%256[^,],%256[^,]%*T", fields[0], fields[1], fields[2],
                      fields[3]);
    if (status < VI_SUCCESS) {
        outOfStep = true;
        return FromVisa(status);
    }
    for (auto& field : fields) field[256] = '\0';
    // The last field runs to the end of the reply: its line terminator is no part of the revision.
    std::size_t length = std::strlen(fields[3]);
    while (length > 0 && (fields[3][length - 1] == '\n' || fields[3][length - 1] == '\r')) fields[3][--length] = '\0';
    manufacturer = fields[0];
    model = fields[1];
    serialNumber = fields[2];
    firmwareRevision = fields[3];
    return CheckStatus();
}

template <typename Session>
ViStatus VisaSession<Session>::CheckStatus() {
    if (!Self().GetQueryInstrStatus() || Self().GetSimulate()) return VI_SUCCESS;
    ViInt32 value = 0;  // VISA's %ld is a 32-bit integer on every platform
    ViStatus status = outOfStep ? Resynchronize() : VI_SUCCESS;
    if (status < VI_SUCCESS || (status = BoundIo()) < VI_SUCCESS) return status;
    status = viQueryf(instrument, "*ESR?\n", "%ld%*T", &value);
    if (status < VI_SUCCESS) {
        outOfStep = true;
        return FromVisa(status);
    }
    if ((static_cast<unsigned>(value) & 0xFFu & kStandardEventErrorBits) != 0)
        return Self().RecordError(IVI_ERROR_INSTRUMENT_STATUS);
    return status;
}

template <typename Session>
bool VisaSession<Session>::IsSerialInterface() {
    ViUInt16 interfaceType = 0;
    return viGetAttribute(instrument, VI_ATTR_INTF_TYPE, &interfaceType) >= VI_SUCCESS && interfaceType == VI_INTF_ASRL;
}

template <typename Session>
ViStatus VisaSession<Session>::SendCommand(const char* command) {
    if (Self().GetSimulate()) return VI_SUCCESS;
    ViStatus status = BoundIo();
    if (status < VI_SUCCESS) return status;
    ViUInt32 written = 0;
    status = viWrite(instrument, reinterpret_cast<ViConstBuf>(command), static_cast<ViUInt32>(std::strlen(command)),
                     &written);
    if (status < VI_SUCCESS) return FromVisa(status);
    if (IsSerialInterface()) viFlush(instrument, VI_WRITE_BUF);
    return VI_SUCCESS;
}

// A query that ends without its whole reply (a failed write or read, a full buffer without the
// terminator) leaves that reply, or its rest, to arrive later, where the next query would take
// it for its own. Such a session is out of step: before its next query it sends a tagged
// identity query and reads and drops lines until that query's own answer has come back. The
// instrument answers in order, so whatever an earlier query still had to deliver came before.
// A session in step sends exactly what it always did.
template <typename Session>
ViStatus VisaSession<Session>::QueryResponse(const char* query, char* reply, std::size_t capacity,
                                             std::size_t* length) {
    if (reply == nullptr || capacity == 0) return VI_ERROR_INV_PARAMETER;
    if (length != nullptr) *length = 0;
    if (Self().GetSimulate()) {
        reply[0] = '\0';
        return VI_SUCCESS;
    }
    reply[0] = '\0';
    ViStatus status = outOfStep ? Resynchronize() : VI_SUCCESS;
    if (status < VI_SUCCESS || (status = BoundIo()) < VI_SUCCESS) return status;
    viFlush(instrument, VI_READ_BUF_DISCARD);
    ViUInt32 written = 0;
    // Marked before the I/O and cleared once the whole reply is in.
    outOfStep = true;
    status =
        viWrite(instrument, reinterpret_cast<ViConstBuf>(query), static_cast<ViUInt32>(std::strlen(query)), &written);
    if (status < VI_SUCCESS) return FromVisa(status);
    std::size_t total = 0;
    bool complete = false;
    while (total < capacity - 1) {
        ViUInt32 count = 0;
        if ((status = BoundIo()) < VI_SUCCESS) return status;
        status = viRead(instrument, reinterpret_cast<ViPBuf>(reply + total),
                        static_cast<ViUInt32>(capacity - 1 - total), &count);
        if (status < VI_SUCCESS) return FromVisa(status);
        // Never trust a count beyond what was asked for.
        total += std::min<std::size_t>(count, capacity - 1 - total);
        reply[total] = '\0';
        if (status != VI_SUCCESS_MAX_CNT) {
            complete = true;
            break;
        }
    }
    // A full buffer still waiting for its terminator leaves the rest of the line unread.
    outOfStep = !complete && !(total > 0 && reply[total - 1] == '\n');
    if (length != nullptr) *length = total;
    return VI_SUCCESS;
}

namespace {

bool IsDecimalInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The answer to "*STB?;...;*STB?;*IDN?" with `tag` status queries: `tag` integers and the
// identity, joined by ";". An older answer has another number of fields (unless it is
// kResyncTags attempts older), so it never passes for this one. The first field may follow
// the rest of a line whose terminator a discard removed; the others must be exact. The
// identity is compared by manufacturer, model and serial number: the revision may have been
// cut at open.
template <typename Session>
bool VisaSession<Session>::IsOwnIdentityLine(std::string_view line, unsigned tag) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string expected = Self().InstrumentManufacturer();
    for (const std::string* field : {&Self().InstrumentModel(), &Self().InstrumentSerialNumber()}) {
        expected.push_back(',');
        expected.append(*field);
    }
    expected.push_back(',');
    const std::size_t identityAt = line.rfind(';') == std::string_view::npos ? 0 : line.rfind(';') + 1;
    if (line.substr(identityAt).rfind(expected, 0) != 0) return false;
    std::string_view fields = line.substr(0, identityAt);
    for (unsigned i = 0; i < tag; ++i) {
        if (fields.empty() || fields.back() != ';') return false;
        fields.remove_suffix(1);
        const std::size_t begin = fields.rfind(';') == std::string_view::npos ? 0 : fields.rfind(';') + 1;
        std::string_view field = fields.substr(begin);
        if (i + 1 == tag) {
            // The first field: an integer at its end, after whatever rest of a line came before.
            if (begin != 0) return false;
            std::size_t digits = field.size();
            while (digits > 0 && field[digits - 1] >= '0' && field[digits - 1] <= '9') --digits;
            if (digits == field.size()) return false;
            return true;
        }
        if (!IsDecimalInteger(field)) return false;
        fields = fields.substr(0, begin);
    }
    return false;
}

// The query carries the next tag; lines are read and dropped until the answer with that tag
// has come, whatever happened to the answers of earlier attempts (late, cut, lost).
template <typename Session>
ViStatus VisaSession<Session>::Resynchronize() {
    ViStatus status = BoundIo();
    if (status < VI_SUCCESS) return status;
    viFlush(instrument, VI_READ_BUF_DISCARD);
    resyncTag = resyncTag % kResyncTags + 1;
    std::string query;
    for (unsigned i = 0; i < resyncTag; ++i) query += "*STB?;";
    query += "*IDN?\n";
    ViUInt32 written = 0;
    status =
        viWrite(instrument, reinterpret_cast<ViConstBuf>(query.data()), static_cast<ViUInt32>(query.size()), &written);
    if (status < VI_SUCCESS) return FromVisa(status);
    // The end of the current line, enough to hold the tagged identity.
    std::string line;
    const std::size_t keep = 4 * 257 + 4 + kResyncTags * 8;
    char chunk[kResyncChunkSize];
    for (std::size_t dropped = 0; dropped < kResyncMaxBytes;) {
        ViUInt32 count = 0;
        if ((status = BoundIo()) < VI_SUCCESS) return status;
        status = viRead(instrument, reinterpret_cast<ViPBuf>(chunk), sizeof chunk, &count);
        if (status < VI_SUCCESS) return FromVisa(status);
        const std::size_t got = std::min<std::size_t>(count, sizeof chunk);
        dropped += got;
        line.append(chunk, got);
        // Every whole line in what came, then, at the end of a message, the rest.
        for (std::size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
            if (IsOwnIdentityLine(std::string_view(line).substr(0, end), resyncTag)) {
                outOfStep = false;
                return VI_SUCCESS;
            }
            line.erase(0, end + 1);
        }
        if (line.size() > keep) line.erase(0, line.size() - keep);
        if (status == VI_SUCCESS_MAX_CNT) continue;
        if (!line.empty() && IsOwnIdentityLine(line, resyncTag)) {
            outOfStep = false;
            return VI_SUCCESS;
        }
        line.clear();
    }
    return ZX4127_ERROR_IO_TIMEOUT;
}

template <typename Session>
ViStatus VisaSession<Session>::CheckErrorQueue() {
    if (!Self().GetQueryInstrStatus() || Self().GetSimulate()) return VI_SUCCESS;
    char reply[kErrorQueueReplySize];
    const ViStatus status = QueryResponse("SYST:ERR?\n", reply, sizeof reply);
    if (status < VI_SUCCESS) return status;
    if (ParseLongC(reply) == 0) return VI_SUCCESS;
    // The entry is gone from the queue once read: the description keeps the instrument's text.
    return Self().RecordErrorWithDetail(ZX4127_ERROR_INSTRUMENT_ERROR, "The instrument's error queue held: %s",
                                        {PrintableExcerpt(StripBlanks(reply), kErrorQueueReplySize)});
}

template <typename Session>
ViStatus VisaSession<Session>::WaitOperationComplete() {
    if (Self().GetSimulate()) return VI_SUCCESS;
    char reply[kOpcReplySize];
    const ViStatus status = QueryResponse("*OPC?\n", reply, sizeof reply);
    return status < VI_SUCCESS ? status : VI_SUCCESS;
}

template class VisaSession<DriverSession>;

}  // namespace nrt
