"""Hostile answers for the tests of the services' downloads and web-service exchanges.

GET or POST /hostile/<mode> (any path below it answers the same, so a manifest, package,
defaults or login URL can point here):
  silent          the status line and one header, then nothing until the client goes
  endlessheaders  the status line, then header lines without end, as fast as the client
                  takes them
  endlesschunked  200 and a chunked body without end, as fast as the client takes it
  trickle         200 announcing TRICKLE_LENGTH bytes, then one byte every 100 ms (10 B/s)
  lyinglength     200 announcing LYING_LENGTH bytes, then a body as fast as the client takes
                  it, without end
  headerblock     200 with a header block of exactly ?bytes=N bytes (status line and final
                  empty line included) and the body "ok"; ?continue=1 puts an interim
                  "100 Continue" block first; ?piece=P&delay=MS writes the block P bytes at a
                  time, MS milliseconds apart; ?redirect=1 answers 302 with that block,
                  pointing at /status/200
The statistics endpoint answers the same way to a serial naming a mode (see statistics.py).
Every mode ends when the client goes, or after HOSTILE_SECONDS or HOSTILE_BYTES at most, so
a test that fails never leaves the server writing for long. The request is read whole first
(a POST's body too) and logged like any other.
"""

import time

HOSTILE_SECONDS = 90
HOSTILE_BYTES = 8 * 1024 * 1024 * 1024
PIECE = 64 * 1024
TRICKLE_LENGTH = 1024 * 1024
TRICKLE_PAUSE = 0.1
LYING_LENGTH = 4000000000
# Short lines: each costs the client's parser a header entry, which is what grows.
HEADER_LINES = b''.join(b'X-Endless-%06d: %s\r\n' % (i, b'v' * 24) for i in range(PIECE // 48))


def head(handler, lines):
    handler.close_connection = True
    text = b'HTTP/1.1 200 OK\r\n' + b''.join(line + b'\r\n' for line in lines)
    handler.wfile.write(text)
    handler.wfile.flush()


def pour(handler, piece, frame=None):
    """Writes piece again and again until the client goes or a limit is reached."""
    deadline = time.monotonic() + HOSTILE_SECONDS
    sent = 0
    data = frame(piece) if frame else piece
    while sent < HOSTILE_BYTES and time.monotonic() < deadline:
        handler.wfile.write(data)
        sent += len(data)


def hostile(handler, query, body, extra):
    mode = handler.path.split('?', 1)[0].rstrip('/').rsplit('/', 1)[-1]
    if mode == 'headerblock':
        header_block(handler, query)
    else:
        serve(handler, mode, extra)


def first(query, name, default):
    values = query.get(name)
    return values[0] if values else default


def header_block(handler, query):
    """A header block of exactly the size asked for, in filler lines of 64 bytes."""
    total = int(first(query, 'bytes', '1024'))
    redirect = first(query, 'redirect', '0') == '1'
    status = b'HTTP/1.1 302 Found\r\nLocation: /status/200\r\n' if redirect else b'HTTP/1.1 200 OK\r\n'
    tail = b'Content-Length: 2\r\nConnection: close\r\n\r\n'
    room = total - len(status) - len(tail)
    lines = []
    number = 0
    while room > 0:
        prefix = b'X-Fill-%06d: ' % number
        size = room if room < 128 else 64
        lines.append(prefix + b'v' * (size - len(prefix) - 2) + b'\r\n')
        room -= size
        number += 1
    block = status + b''.join(lines) + tail
    if first(query, 'continue', '0') == '1':
        block = b'HTTP/1.1 100 Continue\r\n\r\n' + block
    piece = int(first(query, 'piece', str(len(block))))
    delay = int(first(query, 'delay', '0')) / 1000.0
    handler.close_connection = True
    try:
        for start in range(0, len(block), piece):
            handler.wfile.write(block[start:start + piece])
            handler.wfile.flush()
            if delay and start + piece < len(block):
                time.sleep(delay)
        handler.wfile.write(b'ok')
    except OSError:
        pass  # the client went


def serve(handler, mode, extra):
    """Answers as mode says (see above); also the statistics endpoint's hostile serials."""
    try:
        if mode == 'silent':
            head(handler, [b'Content-Type: text/xml'])
            handler.connection.settimeout(HOSTILE_SECONDS)
            # Waits for the client to go: a read ends at its close (or the limit).
            handler.connection.recv(1)
        elif mode == 'endlessheaders':
            head(handler, [b'Content-Type: text/xml'])
            pour(handler, HEADER_LINES)
        elif mode == 'endlesschunked':
            head(handler, [b'Content-Type: text/xml', b'Transfer-Encoding: chunked', b''])
            pour(handler, b'<Group id="g"/>' * (PIECE // 15), lambda p: b'%x\r\n%s\r\n' % (len(p), p))
        elif mode == 'trickle':
            head(handler, [b'Content-Type: text/xml', b'Content-Length: %d' % TRICKLE_LENGTH, b''])
            deadline = time.monotonic() + HOSTILE_SECONDS
            while time.monotonic() < deadline:
                handler.wfile.write(b'<')
                handler.wfile.flush()
                time.sleep(TRICKLE_PAUSE)
        elif mode == 'lyinglength':
            head(handler, [b'Content-Type: text/xml', b'Content-Length: %d' % LYING_LENGTH, b''])
            pour(handler, b'<Group id="g"/>' * (PIECE // 15))
        else:
            handler.answer(400, ('unknown hostile mode %s' % mode).encode('latin-1'), extra)
    except OSError:
        pass  # the client went, as it should


ROUTES = {'/hostile/': hostile}
