// The DNS message decoder and the mDNS answer collector against any bytes. A message that
// decodes has only names that fit 255 octets, and the collector keeps no more than its bounds
// however many messages arrive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "names/mdns_discovery.hpp"
#include "protocols/dns_message.hpp"

using namespace zxvisa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dns::Message message;
    if (!dns::DecodeMessage(data, size, &message)) return 0;
    auto check = [](const std::string& name) {
        std::vector<uint8_t> wire;
        // A decoded name may have labels the encoder refuses (empty ones cannot come back),
        // but never more than 255 octets.
        if (dns::AppendName(name, &wire) && wire.size() > dns::kMaxNameOctets) std::abort();
    };
    for (const auto& q : message.questions) check(q.name);
    for (const auto& r : message.records) {
        check(r.name);
        check(r.target);
    }
    if (message.records.size() > size / 11) std::abort();
    // The same message over and over, as a flooding responder would send it.
    MdnsAnswers answers;
    message.flags |= dns::kFlagResponse;
    for (int i = 0; i < 3; ++i) {
        answers.Add(message, "10.0.0.1");
        answers.FollowUps();
    }
    if (answers.Instruments().size() > MdnsAnswers::kMaxInstances) std::abort();
    return 0;
}
