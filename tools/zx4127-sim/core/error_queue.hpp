// The instrument's SCPI error/event queue and the texts of the standard error numbers.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace zxsim {

// Standard SCPI error numbers this instrument reports.
enum ErrorCode : int {
    kNoError = 0,
    kCommandError = -100,
    kSyntaxError = -102,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kUndefinedHeader = -113,
    kExecutionError = -200,
    kTriggerIgnored = -211,
    kInitIgnored = -213,
    kSettingsConflict = -221,
    kDataOutOfRange = -222,
    kIllegalParameterValue = -224,
    kDataStale = -230,
    kHardwareMissing = -241,
    kDeviceError = -300,
    kQueueOverflow = -350,
    kInputBufferOverrun = -363,
    kQueryError = -400,
    kQueryInterrupted = -410,
    kQueryUnterminated = -420,
};

// The standard text of an error number ("Undefined header"); a generic class text otherwise.
const char* ErrorText(int code);

// The standard event status bit that an error of this number sets (0 for "No error").
unsigned EventBitForError(int code);

struct ErrorEntry {
    int code = 0;
    std::string text;
};

// Bounded FIFO: when full, the newest entry is replaced by "Queue overflow", so the
// oldest errors (the ones that explain what went wrong first) survive.
class ErrorQueue {
public:
    static constexpr std::size_t kCapacity = 20;

    // Returns the code stored at the tail: `code`, or kQueueOverflow when the queue was full.
    int Push(int code);
    // The oldest entry, removed; "0, No error" when empty.
    ErrorEntry Pop();
    bool Empty() const { return entries_.empty(); }
    std::size_t Size() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

private:
    std::deque<ErrorEntry> entries_;
};

// "+0,"No error"" / "-113,"Undefined header"": the SYST:ERR? reply body.
std::string FormatErrorEntry(const ErrorEntry& entry);

}  // namespace zxsim
