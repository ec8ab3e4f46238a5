"""A hostile mDNS responder for the discovery test: every query it sees from a one-shot
querier is answered with one sound answer, which the querier must keep, then with malformed
and flooding responses (more than a receive buffer holds). Usage: mdns_hostile_responder.py READY_FILE ADDRESS"""

import socket
import struct
import sys

ready_file, address = sys.argv[1], sys.argv[2]
GROUP = "224.0.0.251"


def name(*labels):
    return b"".join(bytes([len(l)]) + l for l in labels) + b"\0"


def header(qid, answers, additional=0):
    return struct.pack(">6H", qid, 0x8400, 0, answers, 0, additional)


def rr(owner, rtype, data, ttl=10):
    return owner + struct.pack(">HHIH", rtype, 1, ttl, len(data)) + data


HISLIP = name(b"_hislip", b"_tcp", b"local")


def hostile(qid):
    out = []
    # A name that points at itself, and two that point at each other.
    out.append(header(qid, 1) + b"\xc0\x0c" + struct.pack(">HHIH", 12, 1, 10, 2) + b"\xc0\x0c")
    out.append(header(qid, 2) + b"\x01a\xc0\x12" + struct.pack(">HHIH", 1, 1, 10, 4) + b"\0\0\0\0"
               + b"\x01b\xc0\x0c" + struct.pack(">HHIH", 1, 1, 10, 4) + b"\0\0\0\0")
    # Truncated records: a record length past the end, an SRV cut in its target.
    out.append(header(qid, 1) + HISLIP + struct.pack(">HHIH", 12, 1, 10, 200) + b"\x05short")
    instance = name(b"cut", b"_hislip", b"_tcp", b"local")
    out.append(header(qid, 1) + rr(instance, 33, struct.pack(">HHH", 0, 0, 4880) + b"\x04host")[:-2])
    # A name of more than 255 octets (five labels of 63).
    long_name = b"".join(b"\x3f" + b"x" * 63 for _ in range(5)) + b"\0"
    out.append(header(qid, 1) + rr(long_name, 1, socket.inet_aton("10.9.9.9")))
    # 10,000 answers: a header that claims them, then 100 datagrams of 100 PTR records each,
    # every one a different instance that no SRV record ever describes.
    out.append(header(qid, 10000) + rr(HISLIP, 12, name(b"x", b"_hislip", b"_tcp", b"local")))
    for d in range(100):
        body = b"".join(rr(HISLIP, 12, b"\x08" + b"f%03d-%03d" % (d % 1000, i) + b"\xc0\x0c")[:] for i in range(100))
        out.append(header(qid, 100) + HISLIP + struct.pack(">HHIH", 12, 1, 10, 2) + b"\xc0\x0c" + body)
    return out


def sound(qid):
    instance = name(b"Sound Meter", b"_scpi-raw", b"_tcp", b"local")
    host = name(b"sound-meter", b"local")
    return (header(qid, 1, 2) + rr(name(b"_scpi-raw", b"_tcp", b"local"), 12, instance)
            + rr(instance, 33, struct.pack(">HHH", 0, 0, 5025) + host)
            + rr(host, 1, socket.inet_aton(address)))


s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("0.0.0.0", 5353))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(address))
s.settimeout(60)
open(ready_file, "w").write("ready\n")
for _ in range(50):  # bounded: a few finds' worth of queries
    try:
        data, peer = s.recvfrom(9000)
    except socket.timeout:
        break
    if len(data) < 12 or peer[1] == 5353 or data[2] & 0x80:
        continue
    qid = struct.unpack(">H", data[:2])[0]
    for message in [sound(qid)] + hostile(qid):
        s.sendto(message, peer)
