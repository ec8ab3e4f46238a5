"""A small HiSLIP instrument on loopback for the service-request tests: both channels, the open
handshake, *IDN? and a few status queries, and service requests sent when the test asks.
Written from the protocol's message layout; it shares nothing with our VISA library."""

import select
import socket
import struct
import threading

HEADER = struct.Struct(">2sBBIQ")  # "HS", type, control code, parameter, payload length

INITIALIZE, INITIALIZE_RESPONSE, FATAL_ERROR, ERROR = 0, 1, 2, 3
ASYNC_LOCK, ASYNC_LOCK_RESPONSE, DATA, DATA_END = 4, 5, 6, 7
DEVICE_CLEAR_COMPLETE, DEVICE_CLEAR_ACKNOWLEDGE = 8, 9
ASYNC_REMOTE_LOCAL_CONTROL, ASYNC_REMOTE_LOCAL_RESPONSE = 10, 11
ASYNC_MAXIMUM_MESSAGE_SIZE, ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE = 15, 16
ASYNC_INITIALIZE, ASYNC_INITIALIZE_RESPONSE = 17, 18
ASYNC_DEVICE_CLEAR, ASYNC_SERVICE_REQUEST, ASYNC_STATUS_QUERY, ASYNC_STATUS_RESPONSE = 19, 20, 21, 22
ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, ASYNC_LOCK_INFO, ASYNC_LOCK_INFO_RESPONSE = 23, 24, 25

# Async requests answered with a fixed control code (the status query is answered apart).
ASYNC_REPLIES = {ASYNC_LOCK: (ASYNC_LOCK_RESPONSE, 1), ASYNC_LOCK_INFO: (ASYNC_LOCK_INFO_RESPONSE, 0),
                 ASYNC_REMOTE_LOCAL_CONTROL: (ASYNC_REMOTE_LOCAL_RESPONSE, 0),
                 ASYNC_DEVICE_CLEAR: (ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, 0)}

IDENTITY = b"Vantorix,ZX4127,SN-HS1,3.1.4\n"  # also the VXI-11 instrument's
REQUEST_SERVICE = 0x40


def answer(command, status_byte):
    """The reply of a program message unit, or None for a command."""
    reply = {"*IDN?": IDENTITY, "*OPC?": b"1\n", "*ESR?": b"0\n", "*STB?": b"%d\n" % status_byte,
             "SYST:ERR?": b'0,"No error"\n', "SYST:SER?": b"SN-HS1\n"}.get(command.upper())
    if reply is None and command.endswith("?"):
        reply = b"0\n"  # any other query: an answer, so that no test waits for a time-out
    return reply


def message(kind, control=0, parameter=0, payload=b""):
    return HEADER.pack(b"HS", kind, control, parameter, len(payload)) + payload


class Channel:
    """One accepted connection and the bytes received on it that form no whole message yet."""

    def __init__(self, connection):
        self.socket = connection
        self.pending = b""

    def messages(self):
        data = self.socket.recv(65536)
        if not data:
            raise ConnectionError("closed")
        self.pending += data
        while len(self.pending) >= HEADER.size:
            prologue, kind, control, parameter, length = HEADER.unpack_from(self.pending)
            if prologue != b"HS":
                raise ConnectionError("bad header")
            if len(self.pending) < HEADER.size + length:
                break
            payload = self.pending[HEADER.size:HEADER.size + length]
            self.pending = self.pending[HEADER.size + length:]
            yield kind, control, parameter, payload

    def send(self, data):
        self.socket.sendall(data)


class ServingThread:
    """What the fake instruments share: the messages and status polls they saw, and the thread
    that runs their ``serve`` until ``stop_serving``."""

    def start_serving(self):
        self.received = []  # program messages in order
        self.status_polls = 0
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def stop_serving(self):
        self.running = False
        self.thread.join(timeout=10)


class HislipInstrument(ServingThread):
    """Serves one client at a time on 127.0.0.1; ``resource`` is its VISA resource name."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.resource = "TCPIP::127.0.0.1::hislip0,%d::INSTR" % self.port
        self.status_byte = 0
        self.sync = self.async_ = None
        self.start_serving()

    def close(self):
        self.stop_serving()
        for channel in (self.sync, self.async_):
            if channel is not None:
                channel.socket.close()
        self.listener.close()

    def service_request(self, status_byte):
        """Sends AsyncServiceRequest with the status byte, as an instrument asserting SRQ does."""
        with self.lock:
            self.status_byte = status_byte
            self.async_.send(message(ASYNC_SERVICE_REQUEST, status_byte))

    def serve(self):
        data = b""
        while self.running:  # ends at close(); each wait is short
            sockets = [self.listener] + [c.socket for c in (self.sync, self.async_) if c is not None]
            ready, _, _ = select.select(sockets, [], [], 0.05)
            for sock in ready:
                if sock is self.listener:
                    connection, _ = self.listener.accept()
                    first = Channel(connection)
                    if self.sync is None or self.async_ is not None:
                        self.sync, self.async_ = first, None
                    else:
                        self.async_ = first
                    continue
                channel = self.sync if self.sync is not None and sock is self.sync.socket else self.async_
                try:
                    for kind, control, parameter, payload in channel.messages():
                        data = self.handle(channel, kind, control, parameter, payload, data)
                except (ConnectionError, OSError):
                    channel.socket.close()
                    if channel is self.sync:
                        self.sync = None
                    else:
                        self.async_ = None

    def handle(self, channel, kind, control, parameter, payload, data):
        with self.lock:
            if kind == INITIALIZE:
                channel.send(message(INITIALIZE_RESPONSE, 0, (0x0100 << 16) | 1))
            elif kind == ASYNC_INITIALIZE:
                channel.send(message(ASYNC_INITIALIZE_RESPONSE, 0, 0x5A58))
            elif kind == ASYNC_MAXIMUM_MESSAGE_SIZE:
                channel.send(message(ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, 0, 0, struct.pack(">Q", 1 << 20)))
            elif kind == ASYNC_STATUS_QUERY:
                self.status_polls += 1
                channel.send(message(ASYNC_STATUS_RESPONSE, self.status_byte))
                self.status_byte &= ~REQUEST_SERVICE  # a serial poll clears the request
            elif kind in ASYNC_REPLIES:
                reply, code = ASYNC_REPLIES[kind]
                channel.send(message(reply, code))
            elif kind == DEVICE_CLEAR_COMPLETE:
                channel.send(message(DEVICE_CLEAR_ACKNOWLEDGE, control))
            elif kind in (DATA, DATA_END):
                data += payload
                if kind == DATA_END:
                    self.program_message(channel, parameter, data)
                    data = b""
            return data

    def program_message(self, channel, message_id, text):
        for command in text.decode(errors="replace").replace(";", "\n").split("\n"):
            command = command.strip()
            if not command:
                continue
            self.received.append(command)
            reply = answer(command, self.status_byte)
            if reply is not None:
                channel.send(message(DATA_END, 0, message_id, reply))
