#!/usr/bin/env python3
"""Writes the HTTP/2 seeds of http2/: the frames a client sends after the connection preface (the
target adds the preface itself). Run from this folder after changing it."""

import struct
from pathlib import Path

def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 6, 7, 8, 9
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4

def literal(name, value):
    """A header field as an HPACK literal without indexing, with a new name and no Huffman coding."""
    def text(s):
        assert len(s) < 127
        return bytes([len(s)]) + s.encode()
    return b"\x00" + text(name) + text(value)

def request(method, path, *fields):
    block = literal(":method", method) + literal(":scheme", "http") + literal(":path", path)
    block += literal(":authority", "127.0.0.1:63368")
    for name, value in fields:
        block += literal(name, value)
    return block

settings = frame(SETTINGS, 0, 0, struct.pack(">HI", 4, 65535) + struct.pack(">HI", 3, 100))
settings_ack = frame(SETTINGS, ACK, 0)
json_type = ("content-type", "application/json")
progress_body = b'{"id":"a1"}'
request_body = b'{"id":"a1","url":"https://files.vantrel.ai/f","body":"","path":"/tmp/f","action":1}'

seeds = {
    "get_echo": settings + frame(HEADERS, END_STREAM | END_HEADERS, 1, request("GET", "/echo")),
    "get_echo_indexed": settings + settings_ack
    # :method GET, :scheme http, :path / from the static table, then a literal :path.
    + frame(HEADERS, END_STREAM | END_HEADERS, 1, b"\x82\x86\x84" + literal(":path", "/echo")),
    "preflight": settings + frame(HEADERS, END_STREAM | END_HEADERS, 1,
                                  request("OPTIONS", "/request", ("origin", "https://studio.vantrel.ai"))),
    "progress": settings + frame(HEADERS, END_HEADERS, 1, request("POST", "/progress", json_type))
    + frame(DATA, END_STREAM, 1, progress_body),
    "request": settings + frame(HEADERS, END_HEADERS, 3, request(
        "POST", "/request", json_type, ("authorization", "Bearer t0k3n"), ("origin", "https://hub.vantrel.ai"),
        ("content-length", str(len(request_body))))) + frame(DATA, END_STREAM, 3, request_body),
    "too_large": settings + frame(HEADERS, END_HEADERS, 1, request(
        "POST", "/progress", json_type, ("content-length", "3000000"))) + frame(DATA, 0, 1, b"{"),
    "continuation_reset": settings + frame(HEADERS, 0, 1, request("POST", "/progress"))
    + frame(CONTINUATION, END_HEADERS, 1, literal("content-type", "application/json"))
    + frame(RST_STREAM, 0, 1, struct.pack(">I", 8)) + frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1000)),
    "two_streams_goaway": settings + frame(PING, 0, 0, b"12345678")
    + frame(HEADERS, END_STREAM | END_HEADERS, 1, request("GET", "/echo"))
    + frame(HEADERS, END_STREAM | END_HEADERS, 3, request("GET", "/nowhere"))
    + frame(GOAWAY, 0, 0, struct.pack(">II", 3, 0)),
}

folder = Path(__file__).parent / "http2"
folder.mkdir(exist_ok=True)
for name, data in seeds.items():
    (folder / name).write_bytes(data)
