#include "error_record.hpp"

#include <cstring>

#include "ivi_session.h"

namespace ivisession {

void ErrorRecord::Set(ViStatus newCode, ViConstString newDescription) {
    // strnlen: a long caller text is not scanned past what is kept.
    const std::size_t length = newDescription == nullptr ? 0 : ::strnlen(newDescription, IVI_SESSION_MAX_DESCRIPTION);
    description.assign(newDescription == nullptr ? "" : newDescription, length);
    code = newCode;
}

ViStatus ErrorRecord::CopyOut(ViInt32 bufferSize, ViStatus* codeOut, ViChar* descriptionOut) const {
    if (codeOut != nullptr) {
        *codeOut = code;
    }
    // The text never exceeds 1023 bytes, so the size needed always fits a ViStatus.
    const ViStatus sizeNeeded = static_cast<ViStatus>(description.size() + 1);
    if (bufferSize == 0 || descriptionOut == nullptr) {
        return sizeNeeded;
    }
    const std::size_t room = static_cast<std::size_t>(bufferSize) - 1;
    const std::size_t copied = description.size() < room ? description.size() : room;
    std::memcpy(descriptionOut, description.data(), copied);
    descriptionOut[copied] = '\0';
    return copied < description.size() ? sizeNeeded : VI_SUCCESS;
}

}  // namespace ivisession
