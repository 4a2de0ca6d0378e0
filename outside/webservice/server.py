#!/usr/bin/python3
"""Loopback stand-in for the maker's web service, for tests only; never part of the product.

Listens on 127.0.0.1 on a port the system picks, writes that port to --port-file once it
accepts connections, and stops by itself after --lifetime seconds, or after --idle
seconds without a request, or on SIGTERM/SIGINT.

What it serves is scripted by the path and query of each request:
  /echo                   200; the body is the request as received: the request line,
                          each header line as sent (in order), an empty line, the body
  /status/NNN             status NNN with the body "status NNN"
  /bytes?count=N          N bytes of the test pattern (byte i is 'A' + (i + i // 26) % 26)
         &chunk=C         ... written C bytes at a time (default 4096)
         &delay=MS        ... with MS milliseconds between the pieces
         &chunked=1       ... as a chunked answer without Content-Length
         &status=NNN      ... with status NNN (default 200)
         &length=L        ... announcing Content-Length L whatever N is, then closing
         &cut=K           ... closing the connection after K bytes of the body as sent
                          (chunk framing included): a body cut short
  /sleep?ms=MS            waits MS milliseconds (at most 60000) before answering 200 "slept"
  /headers?h=Name:Value   200 with each h written as a raw header line, byte for byte
          &status=NNN     ... with status NNN instead
  /drop                   closes the connection without an answer
  /log                    the request log, one line per request: "METHOD target"
  /log/requests?match=T   the requests whose target contains T (all without match; with
                          target=T only those whose target is exactly T), each
                          as a line "Request <body length>", the request line, each header
                          line as received (in order), an empty line, the body (at most
                          1 MiB of it), CR LF; the last 5000 requests are kept
Further scripted paths (the maker's own services) come from the modules named in
ROUTE_MODULES beside this file: each has ROUTES, a dict from a path to a function
route(handler, query, body, extra) that answers through handler.answer or handler.send_raw;
a path ending in '/' also takes every path below it.
A request in absolute form ("GET http://host:port/path HTTP/1.1"), as a client sends it
to a proxy, is served as the path it names, and its answer carries "Via: stand-in-proxy":
so this server is also the named proxy of the proxy tests.
"""

import argparse
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Modules beside this file that add scripted paths of their own.
ROUTE_MODULES = ('updates', 'statistics', 'coordinator_routes', 'hostile')

MAX_SLEEP_MS = 60000
MAX_BODY = 64 * 1024 * 1024
MAX_LOGGED_REQUESTS = 5000
MAX_LOGGED_BODY = 1024 * 1024


def pattern(count):
    return bytes(ord('A') + (i + i // 26) % 26 for i in range(count))


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.log = []
        self.requests = []
        self.last_request = time.monotonic()

    def record(self, line):
        with self.lock:
            self.log.append(line)
            del self.log[:-10000]
            self.last_request = time.monotonic()

    def log_text(self):
        with self.lock:
            return ''.join(line + '\n' for line in self.log)

    def record_request(self, target, head, body):
        with self.lock:
            self.requests.append((target, head, body[:MAX_LOGGED_BODY]))
            del self.requests[:-MAX_LOGGED_REQUESTS]

    def requests_text(self, match, exact=None):
        with self.lock:
            chosen = [(head, body) for target, head, body in self.requests
                      if match in target and (exact is None or target == exact)]
        return b''.join(b'Request %d\r\n%s\r\n%s\r\n' % (len(body), head, body) for head, body in chosen)


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'StandIn/1.0'
    timeout = 120  # a silent client never holds a thread for longer

    def log_message(self, format, *args):
        pass

    def version_string(self):
        return self.server_version

    # Every method goes through one dispatcher.
    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = do_GET

    def read_body(self):
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            body = b''
            while True:
                size = int(self.rfile.readline().split(b';')[0].strip() or b'0', 16)
                if size == 0:
                    while self.rfile.readline() not in (b'\r\n', b'\n', b''):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
                if len(body) > MAX_BODY:
                    raise ValueError('body too large')
        length = int(self.headers.get('Content-Length', '0') or '0')
        if length < 0 or length > MAX_BODY:
            raise ValueError('bad Content-Length')
        return self.rfile.read(length) if length else b''

    def dispatch(self):
        target = self.path
        proxied = target.lower().startswith('http://')
        if proxied:
            parts = urllib.parse.urlsplit(target)
            target = parts.path or '/'
            if parts.query:
                target += '?' + parts.query
        self.server.state.record('%s %s' % (self.command, self.path))
        body = self.read_body()
        url = urllib.parse.urlsplit(target)
        if url.path not in ('/log', '/log/requests'):
            self.server.state.record_request(self.path, self.request_head(), body)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        extra = [('Via', 'stand-in-proxy')] if proxied else []
        path = url.path
        if path == '/echo':
            lines = [self.requestline] + [line.rstrip('\r\n') for line in self.raw_header_lines()]
            text = ('\r\n'.join(lines) + '\r\n\r\n').encode('latin-1') + body
            self.answer(200, text, extra + [('Content-Type', 'text/plain')])
        elif path.startswith('/status/'):
            code = int(path[len('/status/'):])
            self.answer(code, ('status %d' % code).encode(), extra + [('Content-Type', 'text/plain')])
        elif path == '/bytes':
            self.send_bytes(query, extra)
        elif path == '/sleep':
            ms = min(int(first(query, 'ms', '1000')), MAX_SLEEP_MS)
            time.sleep(ms / 1000.0)
            self.answer(200, b'slept', extra)
        elif path == '/headers':
            lines = query.get('h', [])
            self.send_raw(int(first(query, 'status', '200')), lines, b'headers')
        elif path == '/drop':
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif path == '/log':
            self.answer(200, self.server.state.log_text().encode('latin-1'), extra)
        elif path == '/log/requests':
            state = self.server.state
            self.answer(200, state.requests_text(first(query, 'match', ''), first(query, 'target', None)), extra)
        elif (route := self.route_for(path)) is not None:
            route(self, query, body, extra)
        else:
            self.answer(404, ('not found: %s' % path).encode('latin-1'), extra)

    def route_for(self, path):
        # An exact path first; then the longest route ending in '/' that begins the path.
        routes = self.server.routes
        if path in routes:
            return routes[path]
        prefixes = [p for p in routes if p.endswith('/') and path.startswith(p)]
        return routes[max(prefixes, key=len)] if prefixes else None

    def request_head(self):
        lines = [self.requestline] + self.raw_header_lines()
        return ''.join(line + '\r\n' for line in lines).encode('latin-1')

    def raw_header_lines(self):
        # http.client keeps the header lines as received, in order, names as spelled.
        return ['%s: %s' % (name, value) for name, value in self.headers.raw_items()]

    def answer(self, code, body, headers):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def send_raw(self, code, header_lines, body):
        # Written by hand: the library would tidy the header lines this test wants raw.
        text = 'HTTP/1.1 %d %s\r\n' % (code, self.responses.get(code, ('',))[0])
        text += ''.join(line + '\r\n' for line in header_lines)
        text += 'Content-Length: %d\r\n\r\n' % len(body)
        self.wfile.write(text.encode('latin-1') + body)

    def send_bytes(self, query, extra):
        count = min(int(first(query, 'count', '0')), MAX_BODY)
        chunk = max(1, int(first(query, 'chunk', '4096')))
        delay = min(int(first(query, 'delay', '0')), MAX_SLEEP_MS) / 1000.0
        chunked = first(query, 'chunked', '0') == '1'
        code = int(first(query, 'status', '200'))
        announced = first(query, 'length', None)
        cut = first(query, 'cut', None)
        budget = [int(cut)] if cut is not None else None
        data = pattern(count)

        def write(raw):
            if budget is not None:
                raw = raw[:budget[0]]
                budget[0] -= len(raw)
            self.wfile.write(raw)
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header('Content-Type', 'application/octet-stream')
        if chunked:
            self.send_header('Transfer-Encoding', 'chunked')
        else:
            self.send_header('Content-Length', announced if announced is not None else str(count))
        if announced is not None or cut is not None:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
        for start in range(0, count, chunk):
            piece = data[start:start + chunk]
            if chunked:
                write(b'%x\r\n%s\r\n' % (len(piece), piece))
            else:
                write(piece)
            self.wfile.flush()
            if delay and start + chunk < count:
                time.sleep(delay)
        if chunked:
            write(b'0\r\n\r\n')


def first(query, name, default):
    values = query.get(name)
    return values[0] if values else default


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64  # CTest runs many test processes at once

    def handle_error(self, request, client_address):
        # Clients that give up (time-out tests) leave broken pipes: not worth a trace.
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--port-file', required=True)
    parser.add_argument('--lifetime', type=float, default=3600.0)
    parser.add_argument('--idle', type=float, default=900.0)
    args = parser.parse_args()

    server = Server(('127.0.0.1', 0), Handler)
    server.state = State()
    server.routes = {}
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    for name in ROUTE_MODULES:
        server.routes.update(__import__(name).ROUTES)
    started = time.monotonic()
    stop = threading.Event()

    def watchdog():
        while not stop.wait(1.0):
            now = time.monotonic()
            if now - started > args.lifetime or now - server.state.last_request > args.idle:
                break
        server.shutdown()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    threading.Thread(target=watchdog, daemon=True).start()

    # Written aside and renamed, so a reader never sees half a port number.
    temporary = args.port_file + '.tmp'
    with open(temporary, 'w') as f:
        f.write('%d\n' % server.server_address[1])
    os.replace(temporary, args.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
        try:
            os.remove(args.port_file)
        except OSError:
            pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
