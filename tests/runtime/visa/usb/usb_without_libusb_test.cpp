// The VISA library built without libusb: it still opens other resources, loads no libusb,
// and answers VI_ERROR_RSRC_NFOUND for USB resources.
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/tcp_listener.hpp"
#include "vi_visa.h"

namespace {

bool LibusbLoaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // An object's name is the path it was loaded from, so a substring match finds the
            // library in any directory and with any suffix after 1.0.
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libusb-1.0") != nullptr)
                *static_cast<bool*>(data) = true;
            // Zero keeps the walk going; any other value would end it at the first object.
            return 0;
        },
        &found);
    return found;
}

TEST(VisaWithoutLibusb, UsbResourcesAreNotFoundAndOthersStillOpen) {
    ::unsetenv("ZXVISA_USB_EMULATOR");
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViFindList list = 77;
    ViUInt32 count = 77;
    char desc[VI_FIND_BUFLEN] = "";
    EXPECT_EQ(viFindRsrc(rm, "USB?*INSTR", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, "USB0::0x1234::0x5678::SN1::INSTR", VI_NULL, 2000, &vi), VI_ERROR_RSRC_NFOUND);
    // The short form names the same IDs in decimal: 4660 is 0x1234 and 22136 is 0x5678.
    EXPECT_EQ(viOpen(rm, "USB::4660::22136::SN1", VI_NULL, 2000, &vi), VI_ERROR_RSRC_NFOUND);

    zxtest::TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    ASSERT_EQ(viOpen(rm, listener.SocketResource().c_str(), VI_NULL, 2000, &vi), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    // Checked last, so a library loaded on demand by the lookups or opens above would show up
    // here.
    EXPECT_FALSE(LibusbLoaded());
}

}  // namespace
