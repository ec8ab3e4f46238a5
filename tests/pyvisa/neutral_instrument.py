"""A neutral message-based instrument for PyVISA's instrument-assisted suite: VXI-11 (portmapper,
core, abort and interrupt channels) and a raw socket, both over one small device model.

The suite drives the instrument with these program messages (each line ends at a line feed,
whatever END the transport carries):

- RECEIVE: the next line is stored as it came, line feed included; SEND makes it the reply.
- RCVSLOWSRQ: the same, but SENDSLOWSRQ makes it the reply a little later and then requests
  service (the status byte's bit 6; a VXI-11 interrupt to every link that enabled it).
- The IEEE 488.2 common commands (*IDN?, *STB?, *CLS, *RST, *OPC?, *ESR?, *SRE, *ESE, *TST?,
  *TRG, *WAI). The identity names the vendor the suite expects ("Keysight "): the suite was
  written against that vendor's virtual instrument and checks for the word.

A new line ends whatever was left unread of the last reply (an interrupted query). Device clear
empties the link's input, reply and pending slow reply.

Threads: one per connection; the device's state is under one condition variable.
"""

import socket
import struct
import threading
import time

IDENTITY = b"Keysight Technologies,Neutral Test Instrument,0,1.0\n"
SLOW_SRQ_DELAY_S = 0.1
MAX_RECV_SIZE = 64 * 1024
MAX_RECORD = 1 << 20
MAX_LINE = 1 << 20

CORE_PROG, CORE_VERS = 0x0607AF, 1
ABORT_PROG = 0x0607B0
INTR_PROG, INTR_VERS, INTR_SRQ = 0x0607B1, 1, 30
PORTMAP_PROG = 100000

ERR_NONE, ERR_INVALID_LINK, ERR_NSUP, ERR_LOCKED, ERR_NO_LOCK, ERR_TIMEOUT = 0, 4, 8, 11, 12, 15
FLAG_WAITLOCK, FLAG_END, FLAG_TERMCHR = 1, 8, 128
REASON_REQCNT, REASON_CHR, REASON_END = 1, 2, 4


class Link:
    """One VXI-11 link or one socket connection: its input line, its reply and its mode."""

    def __init__(self, lid):
        self.lid = lid
        self.partial = b""
        self.reply = b""
        self.receiving = None  # None, "plain" or "slow": the next line is stored
        self.stored = b""
        self.slow_serial = 0  # a clear cancels a slow reply under way
        self.srq_handle = None
        self.client = None  # the Client whose connection created the link


class Client:
    """One core connection: the links it created and its interrupt channel."""

    def __init__(self):
        self.links = []
        self.intr = None  # (host, port) of the client's interrupt-channel server


class Device:
    def __init__(self):
        self.cv = threading.Condition()
        self.links = {}
        self.next_lid = 1
        self.rqs = False
        self.sre = 0
        self.ese = 0
        self.lock_owner = None

    # ---- called with self.cv held ----
    def status_byte(self, link):
        stb = 0
        if link.reply:
            stb |= 0x10
        if self.rqs:
            stb |= 0x40
        return stb

    def take_line(self, link, line):
        link.reply = b""  # a new message ends the unread rest of the last reply
        if link.receiving:
            link.receiving = None
            link.stored = line
            return
        text = line.strip().decode("latin-1")
        for command in (c.strip() for c in text.split(";")):
            self.run(link, command)

    def run(self, link, command):
        head = command.split(" ")[0].upper()
        if head == "RECEIVE":
            link.receiving = "plain"
        elif head == "RCVSLOWSRQ":
            link.receiving = "slow"
        elif head == "SEND":
            link.reply = link.stored
        elif head == "SENDSLOWSRQ":
            link.slow_serial += 1
            serial = link.slow_serial
            threading.Timer(SLOW_SRQ_DELAY_S, self.slow_reply, (link, serial)).start()
        elif head == "*IDN?":
            link.reply = IDENTITY
        elif head == "*STB?":
            link.reply = b"%d\n" % self.status_byte(link)
        elif head == "*CLS":
            self.rqs = False
        elif head == "*RST":
            self.sre = self.ese = 0
        elif head in ("*OPC?", "*TST?", "*ESR?"):
            link.reply = b"1\n" if head == "*OPC?" else b"0\n"
        elif head in ("*SRE", "*ESE"):
            try:
                value = int(command.split(" ", 1)[1])
            except (IndexError, ValueError):
                return
            if head == "*SRE":
                self.sre = value
            else:
                self.ese = value
        elif head in ("*SRE?", "*ESE?"):
            link.reply = b"%d\n" % (self.sre if head == "*SRE?" else self.ese)
        # *TRG, *WAI, *OPC and anything else: accepted, nothing to answer

    def slow_reply(self, link, serial):
        with self.cv:
            if serial != link.slow_serial:
                return
            link.reply = link.stored
            self.rqs = True
            targets = [
                (l.client.intr, l.srq_handle)
                for l in self.links.values()
                if l.srq_handle is not None and l.client and l.client.intr
            ]
            self.cv.notify_all()
        for address, handle in targets:
            send_interrupt(address, handle)

    def clear(self, link):
        link.partial = b""
        link.reply = b""
        link.receiving = None
        link.slow_serial += 1
        self.rqs = False

    def feed(self, link, data):
        link.partial += data
        if len(link.partial) > MAX_LINE:
            link.partial = b""
        while b"\n" in link.partial:
            line, _, link.partial = link.partial.partition(b"\n")
            self.take_line(link, line + b"\n")
        self.cv.notify_all()


# ---- ONC RPC over TCP ----


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def recv_record(sock):
    record = b""
    while True:
        (mark,) = struct.unpack(">I", recv_exact(sock, 4))
        record += recv_exact(sock, mark & 0x7FFFFFFF)
        if len(record) > MAX_RECORD:
            raise ConnectionError("record too long")
        if mark & 0x80000000:
            return record


def send_record(sock, body):
    sock.sendall(struct.pack(">I", 0x80000000 | len(body)) + body)


class Xdr:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u32(self):
        (v,) = struct.unpack_from(">I", self.data, self.pos)
        self.pos += 4
        return v

    def opaque(self):
        n = self.u32()
        v = self.data[self.pos : self.pos + n]
        self.pos += (n + 3) & ~3
        return v


def u32(*values):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in values)


def opaque(data):
    return u32(len(data)) + data + b"\0" * ((4 - len(data) % 4) % 4)


def parse_call(record):
    x = Xdr(record)
    xid, kind, _rpcvers, prog, vers, proc = (x.u32() for _ in range(6))
    x.u32()
    x.opaque()  # credentials
    x.u32()
    x.opaque()  # verifier
    return xid, kind, prog, vers, proc, x


def accepted(xid, body):
    return u32(xid, 1, 0, 0, 0, 0) + body


def send_interrupt(address, handle):
    try:
        with socket.create_connection(address, timeout=2) as s:
            send_record(s, u32(1, 0, 2, INTR_PROG, INTR_VERS, INTR_SRQ, 0, 0, 0, 0) + opaque(handle))
            s.settimeout(2)
            recv_record(s)
    except OSError:
        pass


class Servers:
    """Binds the listeners and serves each connection on a thread of its own."""

    def __init__(self, host, portmap_port, socket_port):
        self.device = Device()
        self.host = host
        self.listeners = []
        self.portmap = self.listen(portmap_port)
        self.core = self.listen(0)
        self.abort = self.listen(0)
        self.raw = self.listen(socket_port)
        self.core_port = self.core.getsockname()[1]
        self.abort_port = self.abort.getsockname()[1]
        for listener, serve in (
            (self.portmap, self.serve_portmap),
            (self.core, self.serve_core),
            (self.abort, self.serve_abort),
            (self.raw, self.serve_socket),
        ):
            threading.Thread(target=self.accept_loop, args=(listener, serve), daemon=True).start()

    def listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.host, port))
        s.listen(16)
        self.listeners.append(s)
        return s

    def close(self):
        for s in self.listeners:
            s.close()

    @staticmethod
    def accept_loop(listener, serve):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=Servers.run_connection, args=(conn, serve), daemon=True).start()

    @staticmethod
    def run_connection(conn, serve):
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                serve(conn)
            except (ConnectionError, OSError, struct.error):
                pass

    def serve_portmap(self, conn):
        while True:
            xid, _, prog, _, proc, x = parse_call(recv_record(conn))
            port = 0
            if prog == PORTMAP_PROG and proc == 3:
                wanted = x.u32()
                port = {CORE_PROG: self.core_port, ABORT_PROG: self.abort_port}.get(wanted, 0)
            send_record(conn, accepted(xid, u32(port) if proc == 3 else b""))

    def serve_abort(self, conn):
        while True:
            xid, _, _, _, proc, _ = parse_call(recv_record(conn))
            send_record(conn, accepted(xid, u32(ERR_NONE) if proc == 1 else b""))

    def serve_socket(self, conn):
        device = self.device
        with device.cv:
            link = Link(0)
        sender = threading.Thread(target=self.socket_sender, args=(conn, link), daemon=True)
        link.open = True
        sender.start()
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                with device.cv:
                    device.feed(link, data)
        finally:
            with device.cv:
                link.open = False
                device.cv.notify_all()

    def socket_sender(self, conn, link):
        device = self.device
        while True:
            with device.cv:
                device.cv.wait_for(lambda: link.reply or not link.open)
                if not link.open:
                    return
                out, link.reply = link.reply, b""
            try:
                conn.sendall(out)
            except OSError:
                return

    # ---- the VXI-11 core channel ----
    def serve_core(self, conn):
        device = self.device
        client = Client()
        owned = client.links
        try:
            while True:
                xid, _, prog, _, proc, x = parse_call(recv_record(conn))
                if prog != CORE_PROG:
                    send_record(conn, u32(xid, 1, 0, 0, 0, 1))  # PROG_UNAVAIL
                    continue
                send_record(conn, accepted(xid, self.core_call(proc, x, client)))
        finally:
            with device.cv:
                for lid in owned:
                    device.links.pop(lid, None)
                    if device.lock_owner == lid:
                        device.lock_owner = None
                device.cv.notify_all()

    def wait_lock(self, lid, flags, lock_timeout_ms):
        """With the device's condition held: True when lid may use the device."""
        device = self.device
        if device.lock_owner in (None, lid):
            return True
        if not flags & FLAG_WAITLOCK:
            return False
        return device.cv.wait_for(lambda: device.lock_owner in (None, lid), lock_timeout_ms / 1000.0)

    def core_call(self, proc, x, client):
        device = self.device
        if proc == 10:  # create_link
            x.u32()
            lock_device = x.u32()
            lock_timeout = x.u32()
            with device.cv:
                lid = device.next_lid
                device.next_lid += 1
                if lock_device and not self.wait_lock(lid, FLAG_WAITLOCK, lock_timeout):
                    return u32(ERR_LOCKED, 0, self.abort_port, MAX_RECV_SIZE)
                device.links[lid] = Link(lid)
                device.links[lid].client = client
                client.links.append(lid)
                if lock_device:
                    device.lock_owner = lid
            return u32(ERR_NONE, lid, self.abort_port, MAX_RECV_SIZE)
        if proc == 25:  # create_intr_chan
            host = socket.inet_ntoa(struct.pack(">I", x.u32()))
            port = x.u32()
            with device.cv:
                client.intr = (host, port)
            return u32(ERR_NONE)
        if proc == 26:  # destroy_intr_chan
            return u32(ERR_NONE)
        lid = x.u32()
        with device.cv:
            link = device.links.get(lid)
            if link is None:
                return u32(ERR_INVALID_LINK) + (u32(0, 0) if proc == 12 else b"")
            if proc == 23:  # destroy_link
                device.links.pop(lid, None)
                client.links.remove(lid)
                if device.lock_owner == lid:
                    device.lock_owner = None
                device.cv.notify_all()
                return u32(ERR_NONE)
            if proc == 18:  # device_lock
                flags, lock_timeout = x.u32(), x.u32()
                if not self.wait_lock(lid, flags, lock_timeout):
                    return u32(ERR_LOCKED)
                device.lock_owner = lid
                return u32(ERR_NONE)
            if proc == 19:  # device_unlock
                if device.lock_owner != lid:
                    return u32(ERR_NO_LOCK)
                device.lock_owner = None
                device.cv.notify_all()
                return u32(ERR_NONE)
            if proc == 20:  # device_enable_srq
                enable = x.u32()
                handle = x.opaque()
                link.srq_handle = handle if enable else None
                return u32(ERR_NONE)
            if proc == 11:  # device_write
                io_timeout, lock_timeout, flags = x.u32(), x.u32(), x.u32()
                data = x.opaque()
                if not self.wait_lock(lid, flags, lock_timeout):
                    return u32(ERR_LOCKED, 0)
                device.feed(link, data)
                return u32(ERR_NONE, len(data))
            if proc == 12:  # device_read
                size, io_timeout, lock_timeout, flags, term = (x.u32() for _ in range(5))
                if not self.wait_lock(lid, flags, lock_timeout):
                    return u32(ERR_LOCKED, 0) + opaque(b"")
                if not device.cv.wait_for(lambda: link.reply, io_timeout / 1000.0):
                    return u32(ERR_TIMEOUT, 0) + opaque(b"")
                data = link.reply[:size]
                reason = 0
                if flags & FLAG_TERMCHR and bytes([term & 0xFF]) in data:
                    data = data[: data.index(bytes([term & 0xFF])) + 1]
                    reason |= REASON_CHR
                link.reply = link.reply[len(data) :]
                if not link.reply:
                    reason |= REASON_END
                elif len(data) == size:
                    reason |= REASON_REQCNT
                return u32(ERR_NONE, reason) + opaque(data)
            if proc in (13, 14, 15, 16, 17):  # readstb, trigger, clear, remote, local
                flags, lock_timeout, _io_timeout = x.u32(), x.u32(), x.u32()
                if not self.wait_lock(lid, flags, lock_timeout):
                    return u32(ERR_LOCKED) + (u32(0) if proc == 13 else b"")
                if proc == 13:
                    stb = device.status_byte(link)
                    device.rqs = False  # a serial poll clears the request
                    return u32(ERR_NONE, stb)
                if proc == 15:
                    device.clear(link)
                return u32(ERR_NONE)
            return u32(ERR_NSUP)


def serve_forever(host="127.0.0.1", portmap_port=111, socket_port=5025):
    servers = Servers(host, portmap_port, socket_port)
    try:
        while True:
            time.sleep(3600)
    finally:
        servers.close()


if __name__ == "__main__":
    import sys

    args = sys.argv[1:]
    serve_forever(*(args[:1] or ["127.0.0.1"]), *(int(a) for a in args[1:3]))
