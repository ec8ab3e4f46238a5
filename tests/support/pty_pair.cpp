/*
 * Opens a pseudo-terminal master and keeps it only once the slave is granted, unlocked and named;
 * otherwise Ok() stays false.
 */
#include "support/pty_pair.hpp"

#include <fcntl.h>
#include <stdlib.h>

namespace zxtest {

PtyPair::PtyPair() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) return;
    char name[128] = {};
    if (::ptsname_r(master.Get(), name, sizeof name) != 0) return;
    slavePath_ = name;
    master_ = std::move(master);
}

}  // namespace zxtest
