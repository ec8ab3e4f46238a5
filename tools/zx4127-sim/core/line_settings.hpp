// Describes serial line settings as SIM:LINE? reports them: "9600,8,NONE,1,NONE"
// (baud, data bits, parity NONE|ODD|EVEN|MARK|SPACE, stop bits 1|2, flow NONE|RTSCTS|XONXOFF).
#pragma once

#include <string>
#include <termios.h>

namespace zxsim {

std::string DescribeLineSettings(const struct termios& settings);

}  // namespace zxsim
