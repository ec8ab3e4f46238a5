// VXI-11 discovery: one portmapper GETPORT call for the VXI-11 core program, broadcast over
// UDP on every IPv4 network with a broadcast address; every host that answers with a port
// is an instrument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zxvisa {

// How long discovery listens for answers: ZX4127_VISA_BROADCAST_MS (0 switches discovery
// off, at most 10000), 250 ms when unset or not a number.
unsigned DiscoveryTimeMs();

// TCPIP0::<address>::inst0::INSTR for every answer within the discovery time, in the order
// the answers came, without repeats.
std::vector<std::string> DiscoverVxi11Instruments(unsigned timeMs);

// The RPC call message (UDP, no record mark) and the decoding of its reply: pure functions
// over bytes. DecodeGetportReply is true for an accepted, successful reply to xid with a
// non-zero port.
std::vector<uint8_t> EncodeGetportCall(uint32_t xid);
bool DecodeGetportReply(const uint8_t* data, size_t length, uint32_t xid, uint16_t* port);

}  // namespace zxvisa
