// The abstract I/O interface of a driver session.
#pragma once

#include <string>

#include "vi_types.h"

namespace nrt {

class IoSession {
public:
    // Virtual, so that deleting an implementation through an IoSession pointer runs its own
    // destructor.
    virtual ~IoSession() = default;
    virtual ViStatus Open() = 0;
    virtual ViStatus Close() = 0;
    virtual ViStatus ClearStatus() = 0;
    virtual ViStatus QueryIdentity(std::string& manufacturer, std::string& model, std::string& serialNumber,
                                   std::string& firmwareRevision) = 0;
    virtual ViStatus CheckStatus() = 0;

protected:
    IoSession() = default;
    // Deleting the copies here also removes the implicit ones of derived classes, so an
    // implementation is not duplicated by accident.
    IoSession(const IoSession&) = delete;
    IoSession& operator=(const IoSession&) = delete;
};

}  // namespace nrt
