// Runs a number of default readings, through the driver or as the raw client does them, so that
// scripts/count-syscalls.sh can count the system calls per reading under strace.
// Usage: zx4127_syscall_probe driver|raw COUNT PORT [COMMAND...]   (raw: the lines to send)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "raw_baseline.hpp"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s driver|raw COUNT PORT [COMMAND...]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int count = std::atoi(argv[2]);
    const int port = std::atoi(argv[3]);
    if (mode == "raw") {
        std::vector<std::string> commands;
        for (int i = 4; i < argc; ++i) commands.push_back(std::string(argv[i]) + "\n");
        const int fd = rawbench::Connect(port);
        std::string reply;
        for (int i = 0; i < count; ++i) {
            if (fd < 0 || !rawbench::Exchange(fd, commands, &reply)) return 1;
        }
        return 0;
    }
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
    ViSession vi = VI_NULL;
    if (ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, VI_FALSE, "", &vi) < VI_SUCCESS) return 1;
    ViReal64 reading = 0;
    for (int i = 0; i < count; ++i) {
        if (ZX4127_Read(vi, 0, &reading) < VI_SUCCESS) return 1;
    }
    ZX4127_close(vi);
    return 0;
}
