/*
 * Offers the instrument on a pseudo-terminal: Open creates the pair, prints the slave's path for
 * clients and attaches the master to the peer, and LineSettings reads back the settings a client
 * has made on the slave.
 */
#include "server/pty_server.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/line_settings.hpp"
#include "server/net.hpp"

namespace zxsim {

bool PtyServer::Open() {
    master_ = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_.valid()) return ReportFailure("posix_openpt");
    if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) return ReportFailure("unlockpt");
    const char* name = ::ptsname(master_.get());
    if (name == nullptr) return ReportFailure("ptsname");
    path_ = name;
    // Keeping the slave open stops reads on the master from failing on Linux when no client has it
    // open.
    slave_ = Fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_.valid()) return ReportFailure("open pty slave");
    // Raw mode turns off echo and newline translation; otherwise replies would come back as input.
    struct termios settings {};
    if (::tcgetattr(slave_.get(), &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(slave_.get(), TCSANOW, &settings);
    }
    ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
    std::printf("PTY %s\n", path_.c_str());
    std::fflush(stdout);
    log_.Event("pty " + path_);
    peer_.Attach(master_.get());
    return true;
}

std::string PtyServer::LineSettings() const {
    if (!slave_.valid()) return {};
    struct termios settings {};
    if (::tcgetattr(slave_.get(), &settings) != 0) return {};
    return DescribeLineSettings(settings);
}

}  // namespace zxsim
