/*
 * Maps error numbers to texts and event status bits, and keeps the bounded queue that clients read
 * one entry at a time. Both mappings fall back on the hundreds block of a number, so an unlisted
 * code still gets a class text and a bit. Push reports the code it really stored, which lets the
 * caller raise the status bit for an overflow as well. Pop works on an empty queue and then yields
 * the "No error" entry, ready for FormatErrorEntry.
 */
#include "core/error_queue.hpp"

#include <cstdio>

namespace zxsim {

const char* ErrorText(int code) {
    switch (code) {
        case kNoError:
            return "No error";
        case kCommandError:
            return "Command error";
        case kSyntaxError:
            return "Syntax error";
        case kDataTypeError:
            return "Data type error";
        case kParameterNotAllowed:
            return "Parameter not allowed";
        case kMissingParameter:
            return "Missing parameter";
        case kUndefinedHeader:
            return "Undefined header";
        case kExecutionError:
            return "Execution error";
        case kTriggerIgnored:
            return "Trigger ignored";
        case kInitIgnored:
            return "Init ignored";
        case kSettingsConflict:
            return "Settings conflict";
        case kDataOutOfRange:
            return "Data out of range";
        case kIllegalParameterValue:
            return "Illegal parameter value";
        case kDataStale:
            return "Data corrupt or stale";
        case kHardwareMissing:
            return "Hardware missing";
        case kDeviceError:
            return "Device-specific error";
        case kQueueOverflow:
            return "Queue overflow";
        case kInputBufferOverrun:
            return "Input buffer overrun";
        case kQueryError:
            return "Query error";
        case kQueryInterrupted:
            return "Query INTERRUPTED";
        case kQueryUnterminated:
            return "Query UNTERMINATED";
        default:
            break;
    }
    // Unlisted codes get the text of their block: -150 reads "Command error". The -3xx block and
    // positive codes reach the last return.
    if (code <= -100 && code > -200) return "Command error";
    if (code <= -200 && code > -300) return "Execution error";
    if (code <= -400 && code > -500) return "Query error";
    return "Device-specific error";
}

// The ranges must agree with the fallback texts above. For example, -113 gives 0x20, -222 gives
// 0x10, -410 gives 0x04 and -350 gives 0x08.
unsigned EventBitForError(int code) {
    if (code == 0) return 0;
    if (code <= -100 && code > -200) return 0x20;  // command error
    if (code <= -200 && code > -300) return 0x10;  // execution error
    if (code <= -400 && code > -500) return 0x04;  // query error
    return 0x08;                                   // device-dependent (-3xx and positive)
}

int ErrorQueue::Push(int code) {
    if (code == 0) return 0;
    if (entries_.size() >= kCapacity) {
        // The size stays at 20: the 21st error overwrites the 20th entry with -350, and further
        // errors rewrite that same entry until something is popped.
        entries_.back() = ErrorEntry{kQueueOverflow, ErrorText(kQueueOverflow)};
        return kQueueOverflow;
    }
    entries_.push_back(ErrorEntry{code, ErrorText(code)});
    return code;
}

ErrorEntry ErrorQueue::Pop() {
    if (entries_.empty()) return ErrorEntry{kNoError, ErrorText(kNoError)};
    // Copied out before pop_front, which destroys the element.
    ErrorEntry front = entries_.front();
    entries_.pop_front();
    return front;
}

std::string FormatErrorEntry(const ErrorEntry& entry) {
    char number[16];
    // The plus flag forces a sign even on zero, giving "+0"; negative codes print as usual, such
    // as "-113".
    std::snprintf(number, sizeof number, "%+d", entry.code);
    return std::string(number) + ",\"" + entry.text + "\"";
}

}  // namespace zxsim
