// A pseudo-terminal pair: the test drives the master side, the code under test opens the slave.
#pragma once

#include <string>

#include "support/fd.hpp"

namespace zxtest {

class PtyPair {
public:
    PtyPair();
    bool Ok() const { return master_.Get() >= 0; }
    int Master() const { return master_.Get(); }
    const std::string& SlavePath() const { return slavePath_; }
    std::string Resource() const { return "ASRL" + slavePath_ + "::INSTR"; }
    void CloseMaster() { master_.Reset(); }

private:
    Fd master_;
    std::string slavePath_;
};

}  // namespace zxtest
