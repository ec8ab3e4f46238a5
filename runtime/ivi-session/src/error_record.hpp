// error_record.h - the last error recorded on a session number or on VI_NULL.
#pragma once

#include <string>

#include "vi_types.h"

namespace ivisession {

struct ErrorRecord {
    ViStatus code = VI_SUCCESS;
    std::string description;

    // A null description counts as the empty text; longer texts are cut to
    // IVI_SESSION_MAX_DESCRIPTION bytes.
    void Set(ViStatus newCode, ViConstString newDescription);
    bool HoldsError() const { return code != VI_SUCCESS; }

    // Writes the record into the caller's arguments by the IviSession_GetError
    // rules; bufferSize must not be negative.
    ViStatus CopyOut(ViInt32 bufferSize, ViStatus* codeOut, ViChar* descriptionOut) const;
};

}  // namespace ivisession
