// The I/O trace: this program runs with ZXVISA_TRACE naming a file, so the library opened it
// when it loaded; a known exchange must give one line a call, with the session, the arguments,
// the escaped bytes, the status and the duration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "visa_test_support.hpp"

namespace {

std::vector<std::string> TraceLines() {
    std::ifstream in(std::getenv("ZXVISA_TRACE"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Trace : public visatest::SocketPeerTest {};

TEST_F(Trace, EachCallIsOneLineWithItsBytesStatusAndDuration) {
    ASSERT_NE(std::getenv("ZXVISA_TRACE"), nullptr);
    ASSERT_EQ(::truncate(std::getenv("ZXVISA_TRACE"), 0), 0);  // only this exchange
    ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(visatest::ReceiveCount(peer_.Get(), 6), "*IDN?\n");
    PeerSends("ACME,\"Model\"\t1\\2,\x01\n");
    std::string reply;
    ASSERT_EQ(Read(256, &reply), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR, 0x1FF), VI_ERROR_NSUP_ATTR_STATE);
    const std::string big(300, 'x');
    ASSERT_EQ(Write(big), VI_SUCCESS);

    const std::string vi = std::to_string(vi_);
    const std::string time = R"(^\d\d:\d\d:\d\d\.\d{6} \d+ )";
    const std::string tail = R"( \d+ us$)";
    const std::vector<std::string> expected = {
        time + "viWrite\\(vi=" + vi + R"(, write="\*IDN\?\\n", count=6, retCount=6\) = VI_SUCCESS 0x00000000)" + tail,
        time + "viRead\\(vi=" + vi +
            R"(, count=256, retCount=19, read="ACME,\\"Model\\"\\t1\\\\2,\\x01\\n"\) = VI_SUCCESS_TERM_CHAR 0x3FFF0005)" +
            tail,
        time + "viSetAttribute\\(vi=" + vi +
            R"(, attribute=0x3FFF0018, value=0x1FF\) = VI_ERROR_NSUP_ATTR_STATE 0xBFFF001E)" + tail,
        time + "viWrite\\(vi=" + vi +
            R"(, write="x{96}"\.\.\.\+204 bytes, count=300, retCount=300\) = VI_SUCCESS 0x00000000)" + tail,
    };
    const std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
}

}  // namespace
