// What discovery makes of mDNS answers: resource names per service type, the address chosen,
// the identity from TXT, the questions asked again, and the bounds a flood meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names/mdns_discovery.hpp"

namespace {

using zxvisa::MdnsAnswers;
using zxvisa::MdnsInstrument;
namespace dns = zxvisa::dns;

// Takes the bare instance label and appends the type itself, so "Meter 1" under
// "_hislip._tcp.local" gives the target "Meter 1._hislip._tcp.local". Srv and Txt take that full
// name as their instance instead.
dns::Record Ptr(const std::string& type, const std::string& instance) {
    dns::Record r;
    r.name = type;
    r.type = dns::kTypePtr;
    r.ttl = 10;
    r.target = instance + "." + type;
    return r;
}
// The instance must be the full service name, since nothing is appended here. The host is the key
// that ties this record to an Address record of the same name.
dns::Record Srv(const std::string& instance, const std::string& host, uint16_t port) {
    dns::Record r;
    r.name = instance;
    r.type = dns::kTypeSrv;
    r.ttl = 10;
    r.target = host;
    r.port = port;
    return r;
}
dns::Record Txt(const std::string& instance, std::vector<std::string> texts) {
    dns::Record r;
    r.name = instance;
    r.type = dns::kTypeTxt;
    r.ttl = 10;
    r.texts = std::move(texts);
    return r;
}
dns::Record Address(const std::string& host, std::vector<uint8_t> bytes) {
    dns::Record r;
    r.name = host;
    // The byte count alone picks the record type: four bytes make an A record, and another length
    // makes an AAAA record. The copy below does not check the length, so the bytes must fit the
    // fixed address array.
    r.type = bytes.size() == 4 ? dns::kTypeA : dns::kTypeAaaa;
    r.ttl = 10;
    std::copy(bytes.begin(), bytes.end(), r.address.begin());
    return r;
}
dns::Message Response(std::vector<dns::Record> records) {
    dns::Message m;
    // Without the response flag the message counts as a query, and Add takes nothing from it; the
    // goodbye test clears the flag to show this.
    m.flags = dns::kFlagResponse;
    m.records = std::move(records);
    return m;
}
// Reduces the instruments to their resource strings, in the order Instruments returns them, so
// that a test can compare the whole list at once and an unexpected extra entry fails too.
std::vector<std::string> Names(const MdnsAnswers& answers) {
    std::vector<std::string> names;
    for (const MdnsInstrument& i : answers.Instruments()) names.push_back(i.resource);
    return names;
}

TEST(MdnsAnswers, EachServiceTypeBecomesItsResourceName) {
    struct Case {
        const char* type;
        uint16_t port;
        // A null name means that no instrument may come out of the answers.
        const char* name;
    };
    // The port shapes the name: HiSLIP on 4880 leaves it out, while 4881 is appended to the device
    // name as "hislip0,4881". A raw socket puts its port in the name, and port 0 therefore yields
    // nothing.
    const std::vector<Case> cases = {
        {"_hislip._tcp.local", 4880, "TCPIP0::10.0.0.7::hislip0::INSTR"},
        {"_hislip._tcp.local", 4881, "TCPIP0::10.0.0.7::hislip0,4881::INSTR"},
        {"_vxi-11._tcp.local", 111, "TCPIP0::10.0.0.7::inst0::INSTR"},
        {"_scpi-raw._tcp.local", 5025, "TCPIP0::10.0.0.7::5025::SOCKET"},
        {"_lxi._tcp.local", 80, nullptr},      // identity only
        {"_scpi-raw._tcp.local", 0, nullptr},  // no port, no socket
        {"_http._tcp.local", 80, nullptr},     // not an instrument service
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.port));
        const std::string instance = std::string("Meter 1.") + c.type;
        MdnsAnswers answers;
        answers.Add(Response({Ptr(c.type, "Meter 1"), Srv(instance, "meter.local", c.port),
                              Address("meter.local", {10, 0, 0, 7})}),
                    "10.0.0.99");
        EXPECT_EQ(Names(answers), c.name ? std::vector<std::string>{c.name} : std::vector<std::string>{});
    }
}

TEST(MdnsAnswers, TakesIpv4FirstThenAUsableIpv6ThenTheSender) {
    const std::vector<uint8_t> global = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    const std::vector<uint8_t> linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    struct Case {
        const char* what;
        std::vector<dns::Record> addresses;
        const char* name;
    };
    // The order of the records must not decide. IPv4 wins although it comes second, and the
    // link-local address is skipped although it comes before the global one. The chosen IPv6
    // address is written shortened and in brackets.
    const std::vector<Case> cases = {
        {"IPv6 then IPv4",
         {Address("m.local", global), Address("m.local", {10, 1, 1, 1})},
         "TCPIP0::10.1.1.1::5025::SOCKET"},
        {"IPv6 only",
         {Address("m.local", linkLocal), Address("m.local", global)},
         "TCPIP0::[2001:db8::5]::5025::SOCKET"},
        {"link-local only: the sender", {Address("m.local", linkLocal)}, "TCPIP0::10.0.0.99::5025::SOCKET"},
        {"an address of another host", {Address("other.local", {10, 2, 2, 2})}, "TCPIP0::10.0.0.99::5025::SOCKET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // There is no PTR record here: the SRV record alone is enough to make an instrument, and
        // its host name selects which address records count.
        std::vector<dns::Record> records = {Srv("M._scpi-raw._tcp.local", "m.local", 5025)};
        records.insert(records.end(), c.addresses.begin(), c.addresses.end());
        MdnsAnswers answers;
        answers.Add(Response(records), "10.0.0.99");
        EXPECT_EQ(Names(answers), std::vector<std::string>{c.name});
    }
}

TEST(MdnsAnswers, IdentityComesFromTheServiceOrTheHostsLxiRecord) {
    MdnsAnswers answers;
    // Two services share one host, spelled "m.local" and "M.LOCAL", so the match must ignore case.
    // The _lxi record lends only what the HiSLIP record lacks. Within one TXT record the first
    // "Model" wins over the later "model", and "=x" has no key.
    answers.Add(Response({Srv("A._hislip._tcp.local", "m.local", 4880),
                          Txt("A._hislip._tcp.local", {"txtvers=1", "Model=ZX4127E", "model=ignored", "=x"}),
                          Srv("A._lxi._tcp.local", "M.LOCAL", 80),
                          Txt("A._lxi._tcp.local",
                              {"Manufacturer=Vantorix", "Model=Other", "SerialNumber=SN9", "FirmwareVersion=2.0"}),
                          Address("m.local", {10, 0, 0, 1})}),
                "");
    const std::vector<MdnsInstrument> found = answers.Instruments();
    // Only one instrument is found, because the _lxi service adds identity and no resource of its
    // own.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instance, "A");
    EXPECT_EQ(found[0].model, "ZX4127E");  // its own record first
    EXPECT_EQ(found[0].manufacturer, "Vantorix");
    EXPECT_EQ(found[0].serialNumber, "SN9");
    EXPECT_EQ(found[0].firmware, "2.0");
}

TEST(MdnsAnswers, AsksOnceForWhatTheAnswersLeftOpen) {
    MdnsAnswers answers;
    answers.Add(Response({Ptr("_hislip._tcp.local", "A")}), "");
    // A PTR record only gives the instance name, so host and port (SRV) and identity (TXT) are
    // still open.
    std::vector<dns::Question> asked = answers.FollowUps();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].name, "A._hislip._tcp.local");
    EXPECT_EQ(asked[0].type, dns::kTypeSrv);
    EXPECT_EQ(asked[1].type, dns::kTypeTxt);
    EXPECT_TRUE(asked[0].unicastResponse);
    // FollowUps remembers what it has returned, so a second call without new answers is empty.
    EXPECT_TRUE(answers.FollowUps().empty());
    // The SRV record brings a new open point, the address of its host. The TXT question is still
    // unanswered but is not repeated, which keeps the count at two.
    answers.Add(Response({Srv("A._hislip._tcp.local", "m.local", 4880)}), "");
    asked = answers.FollowUps();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].name, "m.local");
    EXPECT_EQ(asked[0].type, dns::kTypeA);
    EXPECT_EQ(asked[1].type, dns::kTypeAaaa);
}

TEST(MdnsAnswers, IgnoresGoodbyesQueriesAndMismatchedPointers) {
    MdnsAnswers answers;
    dns::Record goodbye = Srv("G._hislip._tcp.local", "g.local", 4880);
    // A time to live of zero is how mDNS withdraws a record, so this SRV must not create an
    // instrument, even with an address for its host in the same message.
    goodbye.ttl = 0;
    dns::Record crossed = Ptr("_hislip._tcp.local", "X");
    crossed.target = "X._scpi-raw._tcp.local";  // a PTR of one type naming another's instance
    answers.Add(Response({goodbye, crossed, Address("g.local", {10, 0, 0, 1})}), "10.0.0.2");
    dns::Message query = Response({Srv("Q._hislip._tcp.local", "q.local", 4880)});
    // The SRV record in this message would make an instrument if the flag were still set.
    query.flags = 0;
    answers.Add(query, "10.0.0.2");
    EXPECT_TRUE(Names(answers).empty());
    EXPECT_TRUE(answers.FollowUps().empty());
}

TEST(MdnsAnswers, AFloodOfInstancesStopsAtTheBound) {
    MdnsAnswers answers;
    for (int message = 0; message < 100; ++message) {
        std::vector<dns::Record> records;
        for (int i = 0; i < 100; ++i) {
            // The hyphen keeps the names distinct: message 1 with 23 gives "f1-23" and message 12
            // with 3 gives "f12-3". That makes 100 * 100 = 10,000 different instances.
            const std::string instance = "f" + std::to_string(message) + "-" + std::to_string(i);
            records.push_back(Srv(instance + "._scpi-raw._tcp.local", "h.local", 5025));
        }
        answers.Add(Response(records), "10.0.0.3");
    }
    EXPECT_EQ(answers.Instruments().size(), MdnsAnswers::kMaxInstances);
    // At most an SRV and a TXT question per kept instance, plus A and AAAA for the single host
    // "h.local" that the instances share.
    EXPECT_LE(answers.FollowUps().size(), 2 * MdnsAnswers::kMaxInstances + 2);
}

}  // namespace
