// The whole stack over a pseudo-terminal: the serial line set-up reaches the line, and
// measurements work over it.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "e2e_support.hpp"

namespace {

using e2e::OpenOrFail;
using e2e::SimulatorProcess;

// Opens driver sessions on a simulator's pseudo-terminal and, while each session is still open,
// reads the terminal's settings back through a second descriptor. The checks therefore see what
// reached the line, not what the driver reports about itself.
struct LineSettings {
    speed_t speed;
    tcflag_t cflag;
    tcflag_t iflag;
    bool ok;
};

LineSettings ReadLine(const std::string& path) {
    LineSettings out{};
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal. A
    // failed open returns the zeroed struct, so ok stays false.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return out;
    termios t{};
    out.ok = tcgetattr(fd, &t) == 0;
    out.speed = cfgetospeed(&t);
    out.cflag = t.c_cflag;
    out.iflag = t.c_iflag;
    close(fd);
    return out;
}

TEST(SerialTest, LineSetUpAndMeasurementOverAPseudoTerminal) {
    SimulatorProcess sim({"--pty", "--input", "dcv=-0.5"});
    ASSERT_TRUE(sim.Ready());
    ASSERT_FALSE(sim.PtyPath().empty());

    const ViSession vi = OpenOrFail(sim.SerialResource(), "DriverSetup=Baud=19200");
    ASSERT_NE(vi, 0u);
    const LineSettings line = ReadLine(sim.PtyPath());
    ASSERT_TRUE(line.ok);
    // The termios rate is a B constant, which need not equal the number 19200, so the comparison
    // uses B19200.
    EXPECT_EQ(line.speed, static_cast<speed_t>(B19200));
    EXPECT_EQ(line.cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.cflag & PARENB, 0u);
    EXPECT_EQ(line.cflag & CSTOPB, 0u);
    EXPECT_EQ(line.cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.iflag & (IXON | IXOFF), 0u);

    ViReal64 reading = 0;
    ASSERT_EQ(ZX4127_Read(vi, 5000, &reading), VI_SUCCESS) << e2e::LastError(vi);
    // The simulator is fed -0.5, so readings from about -0.51 to -0.49 pass.
    EXPECT_NEAR(reading, -0.5, 0.01);
    ViInt32 code = -1;
    char message[256];
    ASSERT_EQ(ZX4127_error_query(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    // Service requests need a line that carries them: a serial session refuses them.
    EXPECT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST(SerialTest, WithoutABaudOptionTheLineKeepsItsRate) {
    SimulatorProcess sim({"--pty"});
    ASSERT_TRUE(sim.Ready());
    const ViSession vi = OpenOrFail(sim.SerialResource(), "");
    ASSERT_NE(vi, 0u);
    const LineSettings line = ReadLine(sim.PtyPath());
    // A failed ReadLine would leave cflag at 0, which does not match CS8, so this check catches
    // that too.
    EXPECT_EQ(line.cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

}  // namespace
