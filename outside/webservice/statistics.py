"""The statistics endpoint of the maker's web service, for the anti-spam service's tests.

POST /statistics/antispam.aspx records the request (the request line as received, so a
proxied request shows its absolute form, each header line in order, an empty line, the
body) under the request's TK-Serial header, then answers as the serial asks:
  a serial containing "answer-500"   status 500
  a serial containing "answer-slow"  200 after 8 s (beyond the uploader's 5 s time-out)
  a serial containing "answer-none"  the connection is closed without an answer
  any other serial                   200 "OK"
GET /statistics/received?serial=S  the requests recorded under S, each preceded by the
                                   line "--record--", in the order they came.
"""

import socket
import threading
import time

SLOW_SECONDS = 8.0
SEPARATOR = b'--record--\r\n'

_lock = threading.Lock()
_received = {}


def _record(handler, body):
    lines = [handler.requestline] + ['%s: %s' % (name, value) for name, value in handler.headers.raw_items()]
    return ('\r\n'.join(lines) + '\r\n\r\n').encode('latin-1') + body


def upload(handler, query, body, extra):
    serial = handler.headers.get('TK-Serial', '')
    with _lock:
        _received.setdefault(serial, []).append(_record(handler, body))
        # A long test run keeps only the latest serials.
        while len(_received) > 1000:
            del _received[next(iter(_received))]
    if 'answer-none' in serial:
        handler.close_connection = True
        handler.connection.shutdown(socket.SHUT_RDWR)
        return
    if 'answer-slow' in serial:
        time.sleep(SLOW_SECONDS)
    code = 500 if 'answer-500' in serial else 200
    handler.answer(code, b'OK' if code == 200 else b'failed', extra + [('Content-Type', 'text/plain')])


def received(handler, query, body, extra):
    serial = query.get('serial', [''])[0]
    with _lock:
        records = list(_received.get(serial, []))
    handler.answer(200, b''.join(SEPARATOR + record for record in records), extra + [('Content-Type', 'text/plain')])


ROUTES = {
    '/statistics/antispam.aspx': upload,
    '/statistics/received': received,
}
