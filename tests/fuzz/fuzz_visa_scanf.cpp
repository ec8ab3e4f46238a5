// Our VISA's formatted reads with the driver's formats against any reply: the bytes are served
// by the peer of a loopback TCP connection, which then closes its sending side so that every
// read ends (by the format, the terminator or the end of the connection) without waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vi_visa.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Listener {
    int fd = -1;
    int port = 0;
    ViSession rm = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Fail("no loopback listener");
        }
        port = ntohs(address.sin_port);
        if (viOpenDefaultRM(&rm) < VI_SUCCESS) Fail("no resource manager");
    }
};

Listener& TheListener() {
    static Listener listener;
    return listener;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return;  // the reader may already have gone
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// At most 256 characters and the NUL: a NUL must be inside each 257-byte field.
void CheckField(const ViChar (&field)[257]) {
    if (std::memchr(field, '\0', sizeof field) == nullptr) Fail("a field is not NUL-terminated");
}

void Scan(ViSession instrument, std::uint8_t selector) {
    ViChar f1[257], f2[257], f3[257], f4[257];
    for (ViChar* f : {f1, f2, f3, f4}) {
        std::memset(f, 0x55, 257);
        f[0] = '\0';
    }
    ViInt32 value = 0;
    const char* fields = "%256[^,],%256[^,],%256[^,],%256[^,]%*T";
    switch (selector & 3) {
        case 0:
            viQueryf(instrument, "*IDN?\n", fields, f1, f2, f3, f4);
            break;
        case 1:
            viQueryf(instrument, "*ESR?\n", "%ld%*T", &value);
            break;
        case 2:
            viScanf(instrument, fields, f1, f2, f3, f4);
            break;
        default:
            viScanf(instrument, "%ld%*T", &value);
            break;
    }
    CheckField(f1);
    CheckField(f2);
    CheckField(f3);
    CheckField(f4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Listener& listener = TheListener();
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(listener.port) + "::SOCKET";
    ViSession instrument = 0;
    if (viOpen(listener.rm, const_cast<ViRsrc>(resource.c_str()), VI_NO_LOCK, 2000, &instrument) < VI_SUCCESS) {
        Fail("cannot open the loopback resource");
    }
    const int peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) Fail("accept failed");
    // A bound against a hang should the end of the connection be missed.
    viSetAttribute(instrument, VI_ATTR_TMO_VALUE, 5000);
    // Bit 2 of the selector: the termination character on or off.
    viSetAttribute(instrument, VI_ATTR_TERMCHAR_EN, (data[0] & 4) != 0 ? VI_FALSE : VI_TRUE);
    WriteAll(peer, data + 1, size - 1);
    // The server side closes first, so that TIME_WAIT stays off the client's ports.
    shutdown(peer, SHUT_WR);
    Scan(instrument, data[0]);
    viClose(instrument);
    close(peer);
    return 0;
}
