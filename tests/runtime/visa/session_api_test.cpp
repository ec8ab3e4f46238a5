// Session numbers, resource managers and resource names, through the C API.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "visa_test_support.hpp"

namespace {

using visatest::Fd;
using visatest::OpenSession;
using visatest::TcpListener;

// A resource name and the status viOpen must give for it. The suites below divide the names by
// whether the syntax or the search for the device fails.
struct NameCase {
    const char* name;
    ViStatus expected;
};

class ResourceNameRefused : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResourceNameRefused, GivesItsStatusAndNoSession) {
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // Starts as a number that is not VI_NULL, so the check below proves that the failed open wrote
    // VI_NULL to its output.
    ViSession vi = 12345;
    EXPECT_EQ(viOpen(rm, GetParam().name, VI_NO_LOCK, 500, &vi), GetParam().expected) << GetParam().name;
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    viClose(rm);
}

// These names parse, so the failure has to come from finding no device. They also cover the
// optional parts: lower-case keywords, a missing board number, a missing class at the end, and
// decimal IDs (4660 and 22136 are 0x1234 and 0x5678). The .example domain is reserved, so that
// host does not resolve.
INSTANTIATE_TEST_SUITE_P(WellFormedButNotServed, ResourceNameRefused,
                         ::testing::Values(NameCase{"GPIB0::22::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"gpib::5", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"GPIB1::2::3::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"GPIB0::INTFC", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"USB0::0x1234::0x5678::SN01::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"USB::4660::22136::SN01::0::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"usb1::0X1234::0x5678::sn01", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"USB0::0x1234::0x5678::SN01::RAW", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"TCPIP0::127.255.255.254::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"TCPIP::127.255.255.254", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"TCPIP::host.example::inst0::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"TCPIP::[::1]::hislip0,1::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"VXI0::1::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"ASRL0::INSTR", VI_ERROR_RSRC_NFOUND},
                                           NameCase{"ASRL/dev/null::INSTR", VI_ERROR_RSRC_NFOUND}));

// These must fail on syntax alone. Several sit just past a limit: ports 0 and 65536 around the
// valid 1 to 65535, GPIB address 31 after the last valid 30, and a USB ID of 0x12345 that needs
// more than 16 bits. A serial path outside /dev is malformed, while /dev/null in the other suite
// is a proper name that leads to no serial port.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ResourceNameRefused,
    ::testing::Values(
        NameCase{"", VI_ERROR_INV_RSRC_NAME}, NameCase{"FOO0::1::INSTR", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP", VI_ERROR_INV_RSRC_NAME}, NameCase{"TCPIP0::", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP0::host::SOCKET", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP0::host::abc::SOCKET", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP0::host::0::SOCKET", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP0::host::65536::SOCKET", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP0::::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP0::[::1::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP99999::host::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP::host::::INSTR", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP::host::hislip0,::INSTR", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP::host::hislip0,0::INSTR", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP::host::hislip0,65536::INSTR", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP::host::hislip0,48x::INSTR", VI_ERROR_INV_RSRC_NAME},
        NameCase{"GPIB0::31::INSTR", VI_ERROR_INV_RSRC_NAME}, NameCase{"GPIB0::x::INSTR", VI_ERROR_INV_RSRC_NAME},
        NameCase{"USB0::0x12345::1::SN::INSTR", VI_ERROR_INV_RSRC_NAME}, NameCase{"USB0::1::2", VI_ERROR_INV_RSRC_NAME},
        NameCase{"ASRLx::INSTR", VI_ERROR_INV_RSRC_NAME}, NameCase{"ASRL/tmp/tty::INSTR", VI_ERROR_INV_RSRC_NAME},
        NameCase{"ASRL/dev/::INSTR", VI_ERROR_INV_RSRC_NAME}, NameCase{"ASRL1::INSTR::extra", VI_ERROR_INV_RSRC_NAME},
        NameCase{"TCPIP0::host\n::5025::SOCKET", VI_ERROR_INV_RSRC_NAME}));

// Names that open against a live loopback listener: keywords in any case, the port last.
TEST(ResourceNameOpens, SocketNamesInEveryAcceptedSpelling) {
    TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    const std::string port = std::to_string(listener.Port());
    // canonical is the name the session must report: keywords in capitals, board 0 filled in where
    // none was given, and the host kept as it was typed.
    struct Case {
        std::string name;
        std::string canonical;
    } cases[] = {
        {"TCPIP0::127.0.0.1::" + port + "::SOCKET", "TCPIP0::127.0.0.1::" + port + "::SOCKET"},
        {"tcpip::127.0.0.1::" + port + "::socket", "TCPIP0::127.0.0.1::" + port + "::SOCKET"},
        {"TcpIp3::localhost::" + port + "::Socket", "TCPIP3::localhost::" + port + "::SOCKET"},
    };
    for (const auto& c : cases) {
        OpenSession s(c.name);
        ASSERT_EQ(s.status, VI_SUCCESS) << c.name;
        // Takes this row's connection out of the queue, so that the next Accept gets the next
        // row's.
        Fd peer = listener.Accept();
        EXPECT_GE(peer.Get(), 0);
        EXPECT_EQ(visatest::GetString(s.vi, VI_ATTR_RSRC_NAME), c.canonical);
        // The host name is reported as written in the resource name: "localhost" is not replaced
        // by the address it resolves to.
        EXPECT_EQ(visatest::GetString(s.vi, VI_ATTR_TCPIP_HOSTNAME),
                  c.name.find("localhost") != std::string::npos ? "localhost" : "127.0.0.1");
    }
    // Opens the TcpIp3 name again to check that the board number reaches INTF_NUM. No Accept is
    // needed, since the connection completes in the listener's queue.
    OpenSession board(cases[2].name);
    ASSERT_EQ(board.status, VI_SUCCESS);
    EXPECT_EQ(visatest::GetU16(board.vi, VI_ATTR_INTF_NUM), 3);
}

TEST(ResourceNameOpens, Ipv6HostInBracketsOrBare) {
    TcpListener listener(AF_INET6);
    // A machine without IPv6 loopback is not a failure of the library, so the test is skipped
    // there.
    if (!listener.Ok()) GTEST_SKIP() << "no IPv6 loopback here";
    const std::string port = std::to_string(listener.Port());
    // The bare form is ambiguous from the left: in "TCPIP0::::1::5025::SOCKET" the first "::" is a
    // separator and the second belongs to the address "::1". It can be split only by taking the
    // class and the port from the end and leaving the rest as the host.
    for (const std::string& name : {"TCPIP::[::1]::" + port + "::SOCKET", "TCPIP0::::1::" + port + "::SOCKET"}) {
        OpenSession s(name);
        ASSERT_EQ(s.status, VI_SUCCESS) << name;
        Fd peer = listener.Accept();
        EXPECT_GE(peer.Get(), 0);
        // The address is reported without brackets for either spelling.
        EXPECT_EQ(visatest::GetString(s.vi, VI_ATTR_TCPIP_ADDR), "::1");
    }
}

// Serial paths that name no tty: missing, not a tty, a directory, a name too long to exist.
TEST(ResourceNameOpens, SerialPathsThatAreNoTtyAreNotFound) {
    // These paths fail at different points: the system refuses some of them for different reasons,
    // such as a component over the 255-byte limit or a parent that is no directory, while
    // /dev/null opens but is no terminal. The caller must see one status for all of them.
    const std::string paths[] = {"/dev/zx-no-such-tty", "/dev/null", "/dev/.", "/dev/" + std::string(300, 'a'),
                                 "/dev/null/tty"};
    for (const auto& path : paths) {
        OpenSession s("ASRL" + path + "::INSTR");
        // Cuts the 300-character name down to a readable failure message.
        EXPECT_EQ(s.status, VI_ERROR_RSRC_NFOUND) << path.substr(0, 40);
        EXPECT_EQ(s.vi, static_cast<ViSession>(VI_NULL));
    }
}

TEST(ResourceNameOpens, NobodyListeningIsNotFound) {
    std::string name;
    {
        // Lives just long enough to obtain a free port. Its destructor closes the socket, so the
        // connect below is refused at once, which must read as "not found" and not as a time-out.
        TcpListener gone;
        ASSERT_TRUE(gone.Ok());
        name = gone.SocketResource();
    }
    OpenSession s(name);
    EXPECT_EQ(s.status, VI_ERROR_RSRC_NFOUND);
}

// Connects to the loopback port until one stays in progress: the listener's accept queue is then
// full and it drops every further SYN, so no connect to it can complete. The clients stay open.
bool FillAcceptQueue(uint16_t port, std::vector<Fd>* clients) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // The bound keeps a queue that never fills from looping forever; after 16 completed connects
    // the function gives up and returns false.
    for (int i = 0; i < 16; ++i) {
        // Non-blocking, so that connect returns at once with EINPROGRESS instead of hanging on the
        // very attempt this function looks for. The descriptor goes into the vector before any
        // check, so the caller owns it on every return path.
        clients->emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int fd = clients->back().Get();
        if (fd < 0) return false;
        // Completed at once, so the queue still had room; try another client.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) continue;
        if (errno != EINPROGRESS) return false;
        // A loopback handshake that is not dropped completes at once.
        pollfd p{fd, POLLOUT, 0};
        // Zero means that 100 ms passed without an outcome, so the SYN was dropped and the queue
        // is full. Any other result means this connect was settled, and the loop goes on.
        if (::poll(&p, 1, 100) == 0) return true;
    }
    return false;
}

TEST(ResourceNameOpens, ConnectThatCannotCompleteEndsAtTheOpenTimeoutLeavingNoDescriptor) {
    TcpListener listener(AF_INET, 0);
    ASSERT_TRUE(listener.Ok());
    // Must outlive the open under test, as these clients are what keeps the queue full.
    std::vector<Fd> queued;
    ASSERT_TRUE(FillAcceptQueue(listener.Port(), &queued)) << "accept queue never filled";
    // Counted after the queue is filled, so that the clients belong to the baseline and a
    // difference at the end can come only from the open.
    const size_t fdsBefore = visatest::CountOpenFds();
    // Runs on its own thread so that this one can watch the clock. The name is captured by value,
    // and only plain numbers come back because the OpenSession ends with the lambda.
    auto opening = std::async(std::launch::async, [name = listener.SocketResource()] {
        OpenSession s(name, 300);
        return std::make_pair(s.status, s.vi);
    });
    // An unbounded connect retries its SYN for minutes. Should the open hang, closing the
    // listener gets the next retry refused, so the test still ends within seconds.
    const bool ended = opening.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) listener.Close();
    // Collected before ended is asserted, so the thread has finished by the time a failure can
    // leave the test.
    const std::pair<ViStatus, ViSession> opened = opening.get();
    ASSERT_TRUE(ended) << "viOpen outlasted its 300 ms open time-out";
    // The peer gave no answer at all, so this is a time-out, unlike the refused connection in
    // NobodyListeningIsNotFound.
    EXPECT_EQ(opened.first, VI_ERROR_TMO);
    EXPECT_EQ(opened.second, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(visatest::CountOpenFds(), fdsBefore);
}

TEST(SessionNumbers, InvalidObjectsAreRefusedNotTrusted) {
    // VI_NULL is answered with a warning, whereas an unknown number is an error. Cleanup code may
    // therefore close a handle that was never opened.
    EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
    EXPECT_EQ(viClose(0x7FFFFFF0u), VI_ERROR_INV_OBJECT);
    // Starts at 99 to show that a refused read resets the count; a caller that ignores the status
    // then sees no bytes.
    ViUInt32 count = 99;
    ViByte buf[4];
    EXPECT_EQ(viRead(0x7FFFFFF0u, buf, sizeof buf, &count), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(viWrite(0xFFFFFFFFu, buf, 1, &count), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viPrintf(12345678, "*CLS\n"), VI_ERROR_INV_OBJECT);
    ViUInt32 tmo = 0;
    EXPECT_EQ(viGetAttribute(0xFFFFFFFFu, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_INV_PARAMETER);

    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // A resource manager is a valid object that does no I/O.
    EXPECT_EQ(viRead(rm, buf, sizeof buf, &count), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viGetAttribute(rm, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_INV_PARAMETER);
    ViSession vi = VI_NULL;
    // The access mode is checked before any device is looked for, so this does not depend on
    // whether ASRL1 exists. The two lock kinds exclude each other, and the next line tries a bit
    // that stands for neither.
    EXPECT_EQ(viOpen(rm, "ASRL1::INSTR", VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK, 0, &vi), VI_ERROR_INV_ACC_MODE);
    EXPECT_EQ(viOpen(rm, "ASRL1::INSTR", 0x100, 0, &vi), VI_ERROR_INV_ACC_MODE);
    EXPECT_EQ(viOpen(rm, nullptr, VI_NO_LOCK, 0, &vi), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(viOpen(rm, "ASRL1::INSTR", VI_NO_LOCK, 0, nullptr), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    // A closed number is no longer valid for either a second close or a new open.
    EXPECT_EQ(viClose(rm), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viOpen(rm, "ASRL1::INSTR", VI_NO_LOCK, 0, &vi), VI_ERROR_INV_OBJECT);
}

TEST(SessionNumbers, ClosingTheResourceManagerClosesItsSessionsOnly) {
    TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    // Two sessions under one manager and one under the other, to tell "closes its own" from
    // "closes all".
    ViSession rmA = VI_NULL, rmB = VI_NULL, a1 = VI_NULL, a2 = VI_NULL, b1 = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rmA), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rmB), VI_SUCCESS);
    const std::string name = listener.SocketResource();
    ASSERT_EQ(viOpen(rmA, name.c_str(), VI_NO_LOCK, 2000, &a1), VI_SUCCESS);
    ASSERT_EQ(viOpen(rmA, name.c_str(), VI_NO_LOCK, 2000, &a2), VI_SUCCESS);
    ASSERT_EQ(viOpen(rmB, name.c_str(), VI_NO_LOCK, 2000, &b1), VI_SUCCESS);
    // Elements of a braced list are evaluated from left to right and connections are accepted in
    // the order they were made, so peers[0], [1] and [2] belong to a1, a2 and b1.
    Fd peers[3] = {listener.Accept(), listener.Accept(), listener.Accept()};
    // An instrument session cannot open further sessions.
    ViSession nested = VI_NULL;
    EXPECT_EQ(viOpen(a1, name.c_str(), VI_NO_LOCK, 2000, &nested), VI_ERROR_INV_OBJECT);

    EXPECT_EQ(viClose(a2), VI_SUCCESS);
    EXPECT_EQ(viClose(a2), VI_ERROR_INV_OBJECT);
    // a2 is already closed here, so the manager must cope with a session that has gone before it,
    // and still close a1.
    EXPECT_EQ(viClose(rmA), VI_SUCCESS);
    EXPECT_EQ(viClose(a1), VI_ERROR_INV_OBJECT);
    ViUInt32 count = 0;
    // Written after rmA is gone, to prove that b1 still has a working connection.
    EXPECT_EQ(viWrite(b1, reinterpret_cast<ViConstBuf>("ok"), 2, &count), VI_SUCCESS);
    // The peers of a1 and a2 see their connections end; b1's stays up.
    EXPECT_EQ(visatest::ReceiveCount(peers[0].Get(), 2), "");
    // An empty result means that the connection ended without data. For a1 it shows that closing
    // the manager closed the socket too, not just the session number.
    EXPECT_EQ(visatest::ReceiveCount(peers[1].Get(), 2), "");
    EXPECT_EQ(visatest::ReceiveCount(peers[2].Get(), 2), "ok");
    EXPECT_EQ(viClose(rmB), VI_SUCCESS);
    EXPECT_EQ(viClose(b1), VI_ERROR_INV_OBJECT);
}

TEST(SessionNumbers, AreNeverReused) {
    std::set<ViSession> seen;
    // Each manager is closed before the next is opened, which is when a scheme that recycles free
    // numbers would hand out the same one again.
    for (int i = 0; i < 50; ++i) {
        ViSession rm = VI_NULL;
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        // insert reports false in second when the number was seen before. Without reuse, a stale
        // number kept by a caller cannot come to mean somebody else's session.
        EXPECT_TRUE(seen.insert(rm).second) << rm;
        EXPECT_EQ(viClose(rm), VI_SUCCESS);
    }
}

}  // namespace
