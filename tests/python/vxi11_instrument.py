"""A small VXI-11 instrument on loopback for the service-request tests: a portmapper, the core
channel (link, write, read, status byte, service-request enable, interrupt channel) and
device_intr_srq calls back to the client when the test asks. Written from the protocol's
message layout (ONC RPC over TCP, XDR); it shares nothing with our VISA library."""

import select
import socket
import struct

import hislip_instrument

PORTMAP_PROGRAM, PORTMAP_GETPORT = 100000, 3
CORE_PROGRAM, INTERRUPT_PROGRAM, DEVICE_INTR_SRQ = 0x0607AF, 0x0607B1, 30
CREATE_LINK, DEVICE_WRITE, DEVICE_READ, DEVICE_READSTB = 10, 11, 12, 13
DEVICE_ENABLE_SRQ, DESTROY_LINK, CREATE_INTR_CHAN, DESTROY_INTR_CHAN = 20, 23, 25, 26
END_FLAG, REASON_END = 8, 4
IO_TIMEOUT_ERROR, OPERATION_NOT_SUPPORTED = 15, 8


def opaque(data):
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def record(body):
    return struct.pack(">I", 0x80000000 | len(body)) + body


class Reader:
    """XDR values from the front of a byte string."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def uint(self):
        value = struct.unpack_from(">I", self.data, self.at)[0]
        self.at += 4
        return value

    def opaque(self):
        length = self.uint()
        value = self.data[self.at:self.at + length]
        self.at += length + (-length % 4)
        return value


class Connection:
    """One accepted TCP connection: whole RPC records out of the bytes received."""

    def __init__(self, sock, kind):
        self.socket, self.kind, self.pending, self.fragments = sock, kind, b"", b""

    def records(self):
        data = self.socket.recv(65536)
        if not data:
            raise ConnectionError("closed")
        self.pending += data
        while len(self.pending) >= 4:
            mark = struct.unpack_from(">I", self.pending)[0]
            length = mark & 0x7FFFFFFF
            if len(self.pending) < 4 + length:
                break
            self.fragments += self.pending[4:4 + length]
            self.pending = self.pending[4 + length:]
            if mark & 0x80000000:
                whole, self.fragments = self.fragments, b""
                yield whole


class Vxi11Instrument(hislip_instrument.ServingThread):
    """``resource`` is its VISA name; ``portmapper_port`` goes into ZXVISA_VXI11_PORTMAPPER_PORT."""

    def __init__(self):
        self.listeners = {}
        for kind in ("portmap", "core", "abort"):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(4)
            self.listeners[kind] = listener
        self.portmapper_port = self.listeners["portmap"].getsockname()[1]
        self.core_port = self.listeners["core"].getsockname()[1]
        self.resource = "TCPIP::127.0.0.1::inst0::INSTR"
        self.connections = []
        self.interrupt = None  # the channel to the client's interrupt server
        self.srq_handle = None
        self.status_byte = 0
        self.reply = b""
        self.written = b""
        self.start_serving()

    def close(self):
        self.stop_serving()
        for sock in [c.socket for c in self.connections] + list(self.listeners.values()):
            sock.close()
        if self.interrupt is not None:
            self.interrupt.close()

    def service_request(self, status_byte):
        """Calls device_intr_srq on the client's interrupt channel, as an instrument asserting SRQ does."""
        with self.lock:
            assert self.interrupt is not None and self.srq_handle is not None, "the client enabled no SRQ"
            self.status_byte = status_byte
            call = struct.pack(">IIIIII", 0x5A580000 + status_byte, 0, 2, INTERRUPT_PROGRAM, 1, DEVICE_INTR_SRQ)
            self.interrupt.sendall(record(call + struct.pack(">IIII", 0, 0, 0, 0) + opaque(self.srq_handle)))

    def serve(self):
        while self.running:  # ends at close(); each wait is short
            sockets = list(self.listeners.values()) + [c.socket for c in self.connections]
            if self.interrupt is not None:
                sockets.append(self.interrupt)
            ready, _, _ = select.select(sockets, [], [], 0.05)
            for sock in ready:
                kind = next((k for k, l in self.listeners.items() if l is sock), None)
                if kind is not None:
                    self.connections.append(Connection(sock.accept()[0], kind))
                    continue
                if sock is self.interrupt:
                    if not sock.recv(65536):  # replies to device_intr_srq, if any, are not needed
                        sock.close()
                        self.interrupt = None
                    continue
                connection = next(c for c in self.connections if c.socket is sock)
                try:
                    for body in connection.records():
                        reply = self.call(connection.kind, Reader(body))
                        if reply is not None:
                            sock.sendall(record(reply))
                except (ConnectionError, OSError, struct.error):
                    sock.close()
                    self.connections.remove(connection)

    def call(self, kind, args):
        xid, message_type, _rpc_version, program, _version, procedure = (args.uint() for _ in range(6))
        if message_type != 0:
            return None
        for _ in range(2):  # credentials and verifier
            args.uint()
            args.opaque()
        with self.lock:
            results = self.procedure(kind, program, procedure, args)
        head = struct.pack(">IIIIII", xid, 1, 0, 0, 0, 0)  # REPLY, accepted, null verifier, SUCCESS
        return head + results

    def procedure(self, kind, program, procedure, args):
        u = lambda *values: struct.pack(">%dI" % len(values), *values)  # noqa: E731
        if kind == "portmap" and program == PORTMAP_PROGRAM:
            return u(self.core_port if procedure == PORTMAP_GETPORT else 0)
        if kind != "core":
            return u(OPERATION_NOT_SUPPORTED)
        if procedure == CREATE_LINK:
            return u(0, 1, self.listeners["abort"].getsockname()[1], 1 << 20)
        if procedure == DEVICE_WRITE:
            _lid, _io, _lock, flags = (args.uint() for _ in range(4))
            data = args.opaque()
            self.written += data
            if flags & END_FLAG:
                self.program_message(self.written)
                self.written = b""
            return u(0, len(data))
        if procedure == DEVICE_READ:
            if not self.reply:
                return u(IO_TIMEOUT_ERROR, 0) + opaque(b"")
            reply, self.reply = self.reply, b""
            return u(0, REASON_END) + opaque(reply)
        if procedure == DEVICE_READSTB:
            self.status_polls += 1
            status, self.status_byte = self.status_byte, self.status_byte & ~0x40  # a poll clears RQS
            return u(0, status)
        if procedure == DEVICE_ENABLE_SRQ:
            _lid, enable = args.uint(), args.uint()
            handle = args.opaque()
            self.srq_handle = handle if enable else None
            return u(0)
        if procedure == CREATE_INTR_CHAN:
            address, port = args.uint(), args.uint()
            host = socket.inet_ntoa(struct.pack(">I", address))
            self.interrupt = socket.create_connection((host, port), timeout=5)
            return u(0)
        if procedure == DESTROY_INTR_CHAN:
            if self.interrupt is not None:
                self.interrupt.close()
                self.interrupt = None
            return u(0)
        return u(0)  # clear, trigger, remote, local, lock, unlock, destroy_link: accepted

    def program_message(self, text):
        for command in text.decode(errors="replace").replace(";", "\n").split("\n"):
            command = command.strip()
            if command:
                self.received.append(command)
                answer = hislip_instrument.answer(command, self.status_byte)
                if answer is not None:
                    self.reply += answer
