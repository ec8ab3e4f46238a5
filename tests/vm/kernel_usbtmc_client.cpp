// Talks to the USB488 gadget through the kernel's own usbtmc driver (/dev/usbtmcN): a USBTMC
// host we did not write, before the VISA library takes the interface. Prints one line per
// check: "USBVM ok kernel-NAME" or "USBVM FAIL kernel-NAME: why". Usage: kernel_usbtmc_client DEV
#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int failures = 0;

void Check(const char* name, bool ok, const std::string& why = {}) {
    if (ok) {
        std::printf("USBVM ok kernel-%s\n", name);
    } else {
        ++failures;
        std::printf("USBVM FAIL kernel-%s: %s\n", name, why.c_str());
    }
    std::fflush(stdout);
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool Write(int fd, const std::string& text, std::string* why) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n == static_cast<ssize_t>(text.size())) return true;
    *why = Errno("write");
    return false;
}

// One message: the driver ends a read at the device's end of message; a reply longer than the
// buffer comes in several reads, until its line feed (bounded).
bool ReadMessage(int fd, std::string* out, std::string* why) {
    out->clear();
    std::vector<char> buffer(1 << 16);
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            *why = Errno("read");
            return false;
        }
        out->append(buffer.data(), static_cast<size_t>(n));
        if (n == 0 || (!out->empty() && out->back() == '\n')) return true;
    }
    *why = "no end of message";
    return false;
}

bool Query(int fd, const std::string& text, std::string* reply, std::string* why) {
    return Write(fd, text, why) && ReadMessage(fd, reply, why);
}

bool ReadStb(int fd, unsigned char* stb, std::string* why) {
    if (::ioctl(fd, USBTMC488_IOCTL_READ_STB, stb) == 0) return true;
    *why = Errno("READ_STB");
    return false;
}

// The Bulk-IN endpoint's address as the host sees it (the gadget's controller chooses the
// numbers), from the interface's ep_XX folders in sysfs; 0 when none is found.
std::uint8_t BulkInAddress(const std::string& device) {
    const std::string name = device.substr(device.rfind('/') + 1);
    const std::string folder = "/sys/class/usbmisc/" + name + "/device";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::uint8_t address = 0;
    auto text = [](const std::string& path) {
        std::ifstream in(path);
        std::string word;
        in >> word;
        return word;
    };
    while (const dirent* entry = ::readdir(dir)) {
        const std::string ep = entry->d_name;
        if (ep.rfind("ep_", 0) != 0) continue;
        if (text(folder + "/" + ep + "/type") == "Bulk" && text(folder + "/" + ep + "/direction") == "in") {
            address = static_cast<std::uint8_t>(std::strtoul(ep.c_str() + 3, nullptr, 16));
        }
    }
    ::closedir(dir);
    return address;
}
std::uint8_t bulkIn = 0;

// One class request on the control pipe, its data stage into reply (at most 8 bytes).
bool Control(int fd, std::uint8_t request, std::uint16_t value, std::string* reply, std::string* why) {
    unsigned char data[8] = {};
    usbtmc_ctrlrequest control{};
    control.req.bRequestType = 0xA2;  // class, endpoint recipient, device to host
    control.req.bRequest = request;
    control.req.wValue = value;
    control.req.wIndex = bulkIn;
    control.req.wLength = sizeof data;
    control.data = data;
    const int n = ::ioctl(fd, USBTMC_IOCTL_CTRL_REQUEST, &control);
    if (n < 1) {
        *why = n < 0 ? Errno("CTRL_REQUEST") : "no status";
        return false;
    }
    reply->assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::min(n, 8)));
    return true;
}

// INITIATE_ABORT_BULK_IN under a bTag no host uses (0) makes the device name the bTag of the
// transfer in progress; that transfer is then aborted and CHECK_ABORT_BULK_IN_STATUS asked.
bool AbortNamedTransfer(int fd, int* tag, std::string* why) {
    std::string reply;
    if (!Control(fd, USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, 0, &reply, why)) return false;
    if (reply.size() < 2 || static_cast<unsigned char>(reply[0]) != USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS) {
        *why = "probe status " + std::to_string(static_cast<unsigned char>(reply[0]));
        return false;
    }
    *tag = static_cast<unsigned char>(reply[1]);
    if (!Control(fd, USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, static_cast<std::uint16_t>(*tag), &reply, why))
        return false;
    if (static_cast<unsigned char>(reply[0]) != USBTMC_STATUS_SUCCESS) {
        *why = "abort of bTag " + std::to_string(*tag) + ": status " +
               std::to_string(static_cast<unsigned char>(reply[0]));
        return false;
    }
    if (!Control(fd, USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, 0, &reply, why)) return false;
    if (static_cast<unsigned char>(reply[0]) != USBTMC_STATUS_SUCCESS) {
        *why = "check status " + std::to_string(static_cast<unsigned char>(reply[0]));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kernel_usbtmc_client /dev/usbtmcN\n");
        return 2;
    }
    bulkIn = BulkInAddress(argv[1]);
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    Check("open", fd >= 0, Errno(argv[1]));
    if (fd < 0) return 1;
    unsigned int timeoutMs = 5000;
    ::ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &timeoutMs);
    // A read that times out aborts its Bulk-IN on the device (the driver's default leaves the
    // request pending there, and its late answer would meet the next read).
    unsigned char autoAbort = 1;
    Check("auto-abort", ::ioctl(fd, USBTMC_IOCTL_AUTO_ABORT, &autoAbort) == 0, Errno("AUTO_ABORT"));

    std::string reply, why;
    bool ok = Query(fd, "*IDN?\n", &reply, &why);
    Check("idn", ok && reply.find("ZX4127") != std::string::npos, why + " " + reply);

    // More than one transfer of the driver and of the device.
    ok = Write(fd, "SIM:LONG 100000\n", &why) && Query(fd, "READ?\n", &reply, &why);
    Check("long-reply", ok && reply.size() >= 100000, why + " " + std::to_string(reply.size()) + " bytes");
    ok = Write(fd, "SIM:LONG 0\n", &why) && Query(fd, "*IDN?\n", &reply, &why);
    Check("after-long-reply", ok && reply.find("ZX4127") != std::string::npos, why + " " + reply);

    unsigned char stb = 0;
    ok = Write(fd, "*CLS;*ESE 1;*SRE 32;*OPC\n", &why);
    // The status byte travels beside the bulk pipe: on a busy machine it may be asked before
    // the device has run the message, so it is asked again for a while (2 s at most).
    for (int attempt = 0; ok && attempt < 100; ++attempt) {
        ok = ReadStb(fd, &stb, &why);
        if (!ok || (stb & 0x20) != 0) break;
        ::usleep(20000);
    }
    Check("read-stb", ok && (stb & 0x20) != 0, why + " stb " + std::to_string(stb));

    ok = ::ioctl(fd, USBTMC_IOCTL_CLEAR) == 0;
    if (!ok) why = Errno("CLEAR");
    unsigned char after = 0xFF;
    ok = ok && Write(fd, "*CLS\n", &why) && ReadStb(fd, &after, &why);
    Check("clear", ok && (after & 0x20) == 0, why + " stb " + std::to_string(after));

    // Nothing asked: the read times out; the next query gets its own reply, not a stale one.
    timeoutMs = 500;
    ::ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &timeoutMs);
    std::vector<char> buffer(256);
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    Check("timeout", n < 0 && errno == ETIMEDOUT, n < 0 ? Errno("read") : "read " + std::to_string(n) + " bytes");
    timeoutMs = 5000;
    ::ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &timeoutMs);
    // The driver's own abort of that read names the bTag after the read's request, so the
    // device, whose transfer of the read's bTag is still in progress, refuses it (the driver
    // reports that as ENOMSG) and keeps the request. The next query's reply then answers that
    // request under its bTag, which the driver drops: an empty read. Reported, not failed.
    ok = Query(fd, "*IDN?\n", &reply, &why);
    if (!ok || reply.find("ZX4127") == std::string::npos) {
        std::printf("USBVM note kernel-query-after-driver-abort: %s %zu bytes \"%s\"\n", why.c_str(), reply.size(),
                    reply.c_str());
    }
    // The transfer still in progress, aborted under the bTag the device names for it.
    int aborted = 0;
    if (bulkIn == 0) why = "no Bulk-IN endpoint in sysfs";
    ok = bulkIn != 0 && AbortNamedTransfer(fd, &aborted, &why);
    Check("abort-named-transfer", ok, why);
    ok = ok && Query(fd, "*IDN?\n", &reply, &why);
    Check("query-after-timeout", ok && reply.find("ZX4127") != std::string::npos,
          why + " " + std::to_string(reply.size()) + " bytes \"" + reply + "\"");
    // No device clear before closing: the library, the next host, takes the device as this
    // host leaves it.
    ::close(fd);
    return failures == 0 ? 0 : 1;
}
