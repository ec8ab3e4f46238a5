/*
 * Builds one comma-separated text from a termios structure, looking the output speed up in a table
 * and deriving the other fields from flag bits.
 */
#include "core/line_settings.hpp"

namespace zxsim {
namespace {

// speed_t values are codes that need not equal the baud number, hence the table. B0 gives 0, and a
// rate that is not listed gives -1, which then appears as such in the text.
long BaudOf(speed_t speed) {
    struct Entry {
        speed_t code;
        long baud;
    };
    static const Entry kRates[] = {
        {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},
        {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},         {B1200, 1200},
        {B1800, 1800},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},       {B19200, 19200},
        {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400},   {B460800, 460800},
        {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    };
    for (const Entry& entry : kRates) {
        if (entry.code == speed) return entry.baud;
    }
    return -1;
}

}  // namespace

std::string DescribeLineSettings(const struct termios& settings) {
    int dataBits = 8;
    switch (settings.c_cflag & CSIZE) {
        case CS5:
            dataBits = 5;
            break;
        case CS6:
            dataBits = 6;
            break;
        case CS7:
            dataBits = 7;
            break;
        default:
            dataBits = 8;
            break;
    }
    const char* parity = "NONE";
    if (settings.c_cflag & PARENB) {
        const bool odd = (settings.c_cflag & PARODD) != 0;
#ifdef CMSPAR
        // With CMSPAR set, PARODD selects mark or space instead of odd or even, so this test has
        // to come first. Where the platform does not define the macro, the block below runs
        // unconditionally.
        if (settings.c_cflag & CMSPAR) {
            parity = odd ? "MARK" : "SPACE";
        } else
#endif
        {
            parity = odd ? "ODD" : "EVEN";
        }
    }
    const char* flow = "NONE";
    // Hardware flow control wins when both kinds are set; IXON or IXOFF alone is enough for
    // XONXOFF.
    if (settings.c_cflag & CRTSCTS) {
        flow = "RTSCTS";
    } else if (settings.c_iflag & (IXON | IXOFF)) {
        flow = "XONXOFF";
    }
    return std::to_string(BaudOf(cfgetospeed(&settings))) + "," + std::to_string(dataBits) + "," + parity + "," +
           ((settings.c_cflag & CSTOPB) ? "2" : "1") + "," + flow;
}

}  // namespace zxsim
