// The simulator's own DNS wire format for its mDNS responder: the questions of a query in,
// whole responses out. Written apart from the VISA library's codec, so that a misreading on
// either side shows up between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zxsim {
namespace dnswire {

enum : std::uint16_t { kA = 1, kPtr = 12, kTxt = 16, kAaaa = 28, kSrv = 33, kAny = 255 };
constexpr std::uint16_t kIn = 1;

// A name as its labels ("ZX4127 SN1", "_hislip", "_tcp", "local"), compared in any ASCII case.
using Name = std::vector<std::string>;
bool SameName(const Name& a, const Name& b);

struct Query {
    std::uint16_t id = 0;
    bool isResponse = false;
    struct Question {
        Name name;
        std::uint16_t type = 0;
        std::uint16_t qclass = 0;  // without the unicast-response bit
        bool unicastResponse = false;
    };
    std::vector<Question> questions;
};

// The header and questions of a message; false when they are malformed (the records that
// may follow are not read).
bool ParseQuery(const std::uint8_t* data, std::size_t length, Query& out);

struct Answer {
    Name name;
    std::uint16_t type = 0;
    bool cacheFlush = false;
    std::uint32_t ttl = 0;
    // Record data: a name (PTR), port and name (SRV), strings (TXT), 4 bytes (A).
    Name target;
    std::uint16_t port = 0;
    std::vector<std::string> texts;
    std::uint32_t ipv4 = 0;  // network order
};

// A response: the id, the questions repeated (a unicast answer to a one-shot query does
// that), answers and additional records; names compressed against earlier ones.
std::vector<std::uint8_t> BuildResponse(std::uint16_t id, const std::vector<Query::Question>& questions,
                                        const std::vector<Answer>& answers, const std::vector<Answer>& additional);

}  // namespace dnswire
}  // namespace zxsim
