/*
 * Wraps the VISA C calls for the tests: opening sessions, passing text and reading attributes as
 * plain values. SocketPeerTest connects a session to its own listener and keeps the accepted
 * socket as the far end. A failed open stays in status, while a failed attribute read leaves a
 * marker value.
 */
#include "visa_test_support.hpp"

#include <vector>

namespace visatest {

OpenSession::OpenSession(const std::string& resource, ViUInt32 openTimeout) {
    status = viOpenDefaultRM(&rm);
    if (status < 0) return;
    status = viOpen(rm, resource.c_str(), VI_NO_LOCK, openTimeout, &vi);
}

OpenSession::~OpenSession() {
    // Closing the resource manager session also closes the sessions opened through it, so vi needs
    // no call of its own.
    if (rm != VI_NULL) viClose(rm);
}

ViStatus ReadText(ViSession vi, std::size_t count, std::string* data) {
    // The extra byte keeps the buffer non-empty when count is 0.
    std::vector<ViByte> buf(count + 1);
    ViUInt32 got = 0;
    const ViStatus st = viRead(vi, buf.data(), static_cast<ViUInt32>(count), &got);
    // The text is stored whatever the status, so a read that times out still shows what arrived.
    data->assign(reinterpret_cast<char*>(buf.data()), got);
    return st;
}

ViStatus WriteText(ViSession vi, const std::string& s, ViUInt32* count) {
    ViUInt32 local = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(s.data()), static_cast<ViUInt32>(s.size()), count ? count : &local);
}

void SocketPeerTest::SetUp() {
    ASSERT_TRUE(listener_.Ok());
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, listener_.SocketResource().c_str(), VI_NO_LOCK, 2000, &vi_), VI_SUCCESS);
    // The connection is completed by the listening socket's queue, so viOpen can return before
    // Accept is called on the same thread.
    peer_ = listener_.Accept();
    ASSERT_GE(peer_.Get(), 0);
}

void SocketPeerTest::PeerSends(const std::string& bytes) {
    ASSERT_TRUE(SendAll(peer_.Get(), bytes));
    ASSERT_TRUE(WaitDelivered(peer_.Get()));
}

ViUInt32 GetU32(ViSession vi, ViAttr attr) {
    ViUInt32 v = 0xDEADBEEF;
    viGetAttribute(vi, attr, &v);
    return v;
}

ViUInt16 GetU16(ViSession vi, ViAttr attr) {
    ViUInt16 v = 0xBEEF;
    viGetAttribute(vi, attr, &v);
    return v;
}

std::string GetString(ViSession vi, ViAttr attr) {
    char buf[256] = {};
    if (viGetAttribute(vi, attr, buf) < 0) return "<error>";
    return buf;
}

}  // namespace visatest
