// One session of every HiSLIP message our client sends or receives, for a capture that tshark
// decodes. Against the fake server by default, or against a server already running:
//   hislip_wire_exchange             prints the fake server's port, waits for a line on stdin,
//                                    runs the exchange, exits 0 when every call did what it should
//   hislip_wire_exchange RESOURCE    the same against RESOURCE (the simulator), no fake server
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "hislip_fake_server.hpp"
#include "vi_visa.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "exchange: %s failed\n", what);
        ++failures;
    }
}

ViStatus Write(ViSession vi, const std::string& s) {
    ViUInt32 n = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(s.data()), static_cast<ViUInt32>(s.size()), &n);
}

std::string Read(ViSession vi, ViStatus* st) {
    char buf[256] = {};
    ViUInt32 n = 0;
    *st = viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf - 1, &n);
    return std::string(buf, n);
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<visatest::FakeHislipServer> fake;
    std::string resource;
    if (argc > 1) {
        resource = argv[1];
    } else {
        fake.reset(new visatest::FakeHislipServer());
        if (!fake->Ok()) return 2;
        // The first query's reply comes late, after an Interrupted: the fake server plays
        // synchronized mode's part of a query sent while a reply is unread.
        fake->SetHook([](visatest::FakeHislipServer& s, const visatest::HsMessage& m) {
            if (m.type == 7 && m.payload == "MEAS?\n") {
                s.Send(0, visatest::HsBytes(13, 0, m.parameter));
                s.Send(1, visatest::HsBytes(14, 0, m.parameter));
                s.Reply(m.parameter, "+1.25E+00\n");
                return true;
            }
            if (m.type == 7 && m.payload == "VENDOR?\n") {
                // A vendor-specific message the client answers with Error.
                s.Send(0, visatest::HsBytes(128, 0, 0, "x"));
                s.Reply(m.parameter, "0\n");
                return true;
            }
            return false;
        });
        resource = fake->Resource();
        std::printf("%u\n", fake->Port());
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    }
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS || viOpen(rm, resource.c_str(), VI_NO_LOCK, 2000, &vi) < VI_SUCCESS) {
        std::fprintf(stderr, "exchange: cannot open %s\n", resource.c_str());
        return 1;
    }
    ViStatus st;
    // Data and DataEnd: a message longer than the chunk the server accepts needs no more here;
    // a write without END sends Data.
    Expect(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_FALSE) == VI_SUCCESS, "SEND_END_EN off");
    Expect(Write(vi, "*ID") == VI_SUCCESS, "Data");
    Expect(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_TRUE) == VI_SUCCESS, "SEND_END_EN on");
    Expect(Write(vi, "N?\n") == VI_SUCCESS, "DataEnd");
    Expect(!Read(vi, &st).empty() && st == VI_SUCCESS, "reply");
    ViUInt16 stb = 0;
    Expect(viReadSTB(vi, &stb) == VI_SUCCESS, "AsyncStatusQuery");
    Expect(viLock(vi, VI_EXCLUSIVE_LOCK, 500, nullptr, nullptr) == VI_SUCCESS, "AsyncLock request");
    Expect(viUnlock(vi) == VI_SUCCESS, "AsyncLock release");
    Expect(viGpibControlREN(vi, VI_GPIB_REN_ASSERT_ADDRESS) == VI_SUCCESS, "AsyncRemoteLocalControl");
    Expect(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT) == VI_SUCCESS, "Trigger");
    Expect(viClear(vi) == VI_SUCCESS, "device clear");
    if (!fake) {
        // A service request: RQS rises when the operation completes.
        Expect(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL) == VI_SUCCESS, "enable events");
        Expect(Write(vi, "*CLS;*ESE 1;*SRE 32\n") == VI_SUCCESS, "enable registers");
        Expect(Write(vi, "*OPC\n") == VI_SUCCESS, "*OPC");
        ViEventType type = 0;
        ViEvent event = VI_NULL;
        Expect(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 2000, &type, &event) == VI_SUCCESS, "AsyncServiceRequest");
        if (event != VI_NULL) viClose(event);
        Expect(viReadSTB(vi, &stb) == VI_SUCCESS && (stb & 0x40) != 0, "status byte with RQS");
        // A query sent while the last reply is unread: the server interrupts that reply.
        Expect(Write(vi, "*IDN?\n") == VI_SUCCESS, "first query");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Expect(Write(vi, "*OPC?\n") == VI_SUCCESS, "second query");
        Expect(Read(vi, &st) == "1\n", "only the second reply");
    }
    if (fake) {
        Expect(Write(vi, "MEAS?\n") == VI_SUCCESS, "interrupted query");
        Expect(Read(vi, &st) == "+1.25E+00\n", "reply after Interrupted");
        Expect(Write(vi, "VENDOR?\n") == VI_SUCCESS, "vendor query");
        Read(vi, &st);
        Expect(st == VI_ERROR_IO, "vendor-specific message refused");
        fake->Send(1, visatest::HsBytes(20, 0x40, 0));                   // AsyncServiceRequest
        fake->Send(0, visatest::HsBytes(3, 4, 0, "message too large"));  // Error from the server
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Expect(Write(vi, "*OPC?\n") == VI_SUCCESS, "query after Error");
        Read(vi, &st);
        Expect(st == VI_ERROR_IO, "server Error reported");
        fake->Send(0, visatest::HsBytes(2, 0, 0, "end of session"));  // FatalError from the server
        Expect(Write(vi, "*OPC?\n") == VI_SUCCESS, "query before FatalError");
        Read(vi, &st);
        Expect(st == VI_ERROR_IO, "server FatalError reported");
    }
    viClose(vi);
    viClose(rm);
    return failures == 0 ? 0 : 1;
}
