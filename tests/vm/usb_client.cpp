// Talks to the USB488 gadget through the VISA library's libusb bus and prints one line per
// check: "USBVM ok NAME" or "USBVM FAIL NAME: why". Usage: usb_client RESOURCE
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "vi_visa.h"

namespace {

// Becomes the exit code at the end of main: 0 when no check failed, otherwise 1. Most failed
// checks only count here and let the run go on, so one run can report several faults.
int failures = 0;

void Check(const char* name, bool ok, const std::string& why = {}) {
    if (ok) {
        std::printf("USBVM ok %s\n", name);
    } else {
        ++failures;
        std::printf("USBVM FAIL %s: %s\n", name, why.c_str());
    }
    // Flushed line by line because main may leave through std::_Exit, which need not write out
    // what stdio still buffers.
    std::fflush(stdout);
}

std::string Status(ViStatus status) { return "status " + std::to_string(static_cast<long>(status)); }

// Adds no terminator, so callers put the newline into the text.
ViStatus Write(ViSession vi, const std::string& text) {
    ViUInt32 written = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &written);
}

// Reads one whole message (until END or the time-out).
ViStatus ReadAll(ViSession vi, std::string& out) {
    out.clear();
    std::vector<char> buffer(16384);
    // The bound stops a device that never ends its message: 4096 reads of 16384 bytes are 64 MiB,
    // after which the result is VI_ERROR_IO.
    for (int i = 0; i < 4096; ++i) {
        ViUInt32 got = 0;
        const ViStatus status = viRead(vi, reinterpret_cast<ViBuf>(buffer.data()), buffer.size(), &got);
        // Appended before the status is looked at, so bytes that arrived ahead of a time-out or
        // error stay in out.
        out.append(buffer.data(), got);
        // VI_SUCCESS_MAX_CNT means the buffer filled before END. A message of 100000 bytes takes
        // six full reads (98304 bytes) and a seventh of 1696; any other status ends the loop.
        if (status != VI_SUCCESS_MAX_CNT) return status;
    }
    return VI_ERROR_IO;
}

// A failed write returns before ReadAll clears out, so out then still holds the previous reply.
// Checks on a reply must therefore test the status too.
ViStatus Query(ViSession vi, const std::string& text, std::string& out) {
    const ViStatus status = Write(vi, text);
    return status < VI_SUCCESS ? status : ReadAll(vi, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: usb_client RESOURCE\n");
        return 2;
    }
    const std::string resource = argv[1];
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) {
        Check("resource-manager", false, "viOpenDefaultRM");
        return 1;
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char found[VI_FIND_BUFLEN] = {0};
    const ViStatus findStatus = viFindRsrc(rm, "USB?*INSTR", &list, &count, found);
    // Expects the gadget to be the only USB instrument on the machine: a second one makes count 2
    // and fails this check.
    Check("find", findStatus == VI_SUCCESS && count == 1 && resource == found,
          Status(findStatus) + ", " + std::to_string(count) + " found, first \"" + found + "\"");
    if (list != VI_NULL) viClose(list);

    ViSession vi = VI_NULL;
    const ViStatus openStatus = viOpen(rm, resource.c_str(), VI_NULL, 5000, &vi);
    Check("open", openStatus == VI_SUCCESS, Status(openStatus));
    // Everything below needs the session, so this failure ends the run.
    if (openStatus != VI_SUCCESS) return 1;
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000);

    ViUInt16 manufacturer = 0;
    ViUInt16 model = 0;
    // Starts at a value the check rejects, so an attribute that could not be read does not pass as
    // protocol 1.
    ViInt16 protocol = -1;
    ViUInt16 interfaceType = 0;
    char serial[256] = {0};
    viGetAttribute(vi, VI_ATTR_MANF_ID, &manufacturer);
    viGetAttribute(vi, VI_ATTR_MODEL_CODE, &model);
    viGetAttribute(vi, VI_ATTR_USB_PROTOCOL, &protocol);
    viGetAttribute(vi, VI_ATTR_INTF_TYPE, &interfaceType);
    viGetAttribute(vi, VI_ATTR_USB_SERIAL_NUM, serial);
    char manufacturerName[256] = {0};
    char modelName[256] = {0};
    viGetAttribute(vi, VI_ATTR_MANF_NAME, manufacturerName);
    viGetAttribute(vi, VI_ATTR_MODEL_NAME, modelName);
    // The serial number is searched with "::" on both sides, so it must fill a whole field of the
    // resource name: "12" is not found in "::123::".
    Check("attributes",
          manufacturer == 0x5A58 && model == 0x4127 && protocol == 1 && interfaceType == VI_INTF_USB &&
              resource.find(std::string("::") + serial + "::") != std::string::npos &&
              std::string(manufacturerName) == "ZX Instruments" && std::string(modelName) == "ZX4127",
          "ids " + std::to_string(manufacturer) + "/" + std::to_string(model) + " protocol " +
              std::to_string(protocol) + " serial " + serial + " names \"" + manufacturerName + "\", \"" + modelName +
              "\"");

    std::string reply;
    ViStatus status = Query(vi, "*IDN?\n", reply);
    Check("idn", status == VI_SUCCESS && reply.find("ZX4127") != std::string::npos, Status(status) + " " + reply);

    // A reply of many Bulk-IN transfers and packets, then an ordinary one after it.
    status = Write(vi, "SIM:LONG 100000\n");
    if (status >= VI_SUCCESS) status = Query(vi, "READ?\n", reply);
    const std::size_t longSize = reply.size();
    // The size test comes before back(), which must not be called on an empty string.
    Check("long-reply", status == VI_SUCCESS && longSize >= 100000 && reply.back() == '\n',
          Status(status) + ", " + std::to_string(longSize) + " bytes");
    status = Write(vi, "SIM:LONG 0\n");
    if (status >= VI_SUCCESS) status = Query(vi, "*IDN?\n", reply);
    Check("after-long-reply", status == VI_SUCCESS && reply.find("ZX4127") != std::string::npos,
          Status(status) + " " + reply);

    ViUInt16 stb = 0;
    // *OPC sets bit 0 of the event status register, *ESE 1 passes it on to bit 5 of the status
    // byte (0x20, decimal 32), and *SRE 32 lets that bit request service.
    status = Write(vi, "*CLS;*ESE 1;*SRE 32;*OPC\n");
    if (status >= VI_SUCCESS) status = viReadSTB(vi, &stb);
    Check("read-stb", status == VI_SUCCESS && (stb & 0x20) != 0, Status(status) + " stb " + std::to_string(stb));

    status = viClear(vi);
    // Bit 5 is set in the starting value, so a status byte that was not read cannot look cleared.
    ViUInt16 after = 0xFF;
    // A device clear leaves the IEEE 488.2 status registers alone; *CLS is what takes back the bit
    // set by the check before.
    if (status == VI_SUCCESS) status = Write(vi, "*CLS\n");
    if (status >= VI_SUCCESS) status = viReadSTB(vi, &after);
    Check("clear", status == VI_SUCCESS && (after & 0x20) == 0, Status(status) + " stb " + std::to_string(after));

    // Nothing asked: the read times out (and aborts its Bulk-IN); the next query gets its own reply.
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300);
    status = ReadAll(vi, reply);
    Check("timeout", status == VI_ERROR_TMO, Status(status));
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000);
    status = Query(vi, "*IDN?\n", reply);
    Check("query-after-timeout", status == VI_SUCCESS && reply.find("ZX4127") != std::string::npos,
          Status(status) + " " + reply);

    // A service request comes on the Interrupt-IN endpoint.
    status = viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL);
    // Sent only after the event queue is enabled, so a quick request is not missed. The leading
    // *CLS drops bit 5 first, because a new request needs it to rise again.
    if (status == VI_SUCCESS) status = Write(vi, "*CLS;*ESE 1;*SRE 32;*OPC\n");
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    if (status >= VI_SUCCESS) status = viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, &type, &event);
    // The event context belongs to the caller once the wait succeeds.
    if (status >= VI_SUCCESS) viClose(event);
    Check("service-request", status >= VI_SUCCESS && type == VI_EVENT_SERVICE_REQ, Status(status));
    viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE);
    Write(vi, "*CLS;*SRE 0\n");

    status = viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT);
    Check("trigger", status == VI_SUCCESS, Status(status));
    Write(vi, "*CLS\n");  // the meter logs a trigger it was not waiting for (-211)
    status = viGpibControlREN(vi, VI_GPIB_REN_ASSERT);
    if (status == VI_SUCCESS) status = viGpibControlREN(vi, VI_GPIB_REN_DEASSERT_GTL);
    Check("remote-local", status == VI_SUCCESS, Status(status));

    // Closing from another thread cancels the libusb transfer a read is blocked in.
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE);
    // The lambda copies vi, since viOpen below stores a new session in the same variable.
    // std::launch::async is needed too: a deferred task would not start until get().
    auto blocked = std::async(std::launch::async, [vi] {
        std::string ignored;
        return ReadAll(vi, ignored);
    });
    // Gives the other thread time to get into viRead before the session is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    status = viClose(vi);
    const bool ended = blocked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    Check("close-ends-blocked-read", status == VI_SUCCESS && ended,
          Status(status) + (ended ? "" : ", the read still blocks"));
    // The destructor of a future from std::async waits for its task, so a normal return would hang
    // on the blocked read.
    if (!ended) std::_Exit(1);
    // The status of the interrupted read is dropped; the check asks only that it ended.
    blocked.get();

    // The device is free again, and the close aborted the cut-off read on the device: the
    // next session's first query gets its own reply, with no device clear in between.
    status = viOpen(rm, resource.c_str(), VI_NULL, 5000, &vi);
    // Attributes belong to a session, so the infinite time-out went with the closed one and this
    // one needs its own.
    if (status == VI_SUCCESS) status = viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000);
    if (status == VI_SUCCESS) status = Query(vi, "*IDN?\n", reply);
    Check("reopen", status == VI_SUCCESS && reply.find("ZX4127") != std::string::npos, Status(status) + " " + reply);
    status = viClose(vi);
    Check("close", status == VI_SUCCESS, Status(status));
    viClose(rm);
    return failures == 0 ? 0 : 1;
}
