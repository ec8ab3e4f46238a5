// The six inherent session options.
#pragma once

namespace nrt {

struct SessionOptionFlags {
    bool cache = true;
    bool interchangeCheck = false;
    bool queryInstrStatus = false;
    bool rangeCheck = true;
    bool recordCoercions = false;
    bool simulate = false;
};

}  // namespace nrt
