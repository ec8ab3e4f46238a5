// Pieces of the inherent attributes that other files of the attribute layer share.
#pragma once

#include <string>
#include <string_view>

#include "nrt/driver_session.hpp"
#include "vi_types.h"

namespace attributes {

// The driver description as this build reports it: 64-bit builds append their width.
std::string_view DriverDescription();

// The supported model names joined with ",", built once on first use.
const std::string& SupportedModelsText();

// The instrument's firmware revision, or "Sim" and the driver revision while simulating, cut to
// `size`. Runs under the caller's session lock.
ViStatus CopyFirmwareRevision(nrt::DriverSession& session, ViChar* buffer, ViInt32 size);

// The body of ZX4127_revision_query.
ViStatus RevisionQuery(ViSession vi, ViChar* driverRevision, ViChar* instrumentFirmwareRevision);

}  // namespace attributes
