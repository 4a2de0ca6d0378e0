"""The statistics endpoint of the maker's web service, for the anti-spam service's tests.

POST /statistics/antispam.aspx answers as the request's TK-Serial header asks (the server's
request log keeps the request itself; tests find theirs by that serial):
  a serial containing "answer-500"   status 500
  a serial containing "answer-slow"  200 after 8 s (beyond the uploader's 5 s time-out)
  a serial containing "answer-none"  the connection is closed without an answer
  a serial containing "hostile-MODE" the hostile answer MODE of hostile.py
  any other serial                   200 "OK"
"""

import re
import socket
import time

import hostile

SLOW_SECONDS = 8.0


def upload(handler, query, body, extra):
    serial = handler.headers.get('TK-Serial', '')
    named = re.search(r'hostile-([a-z]+)', serial)
    if named:
        hostile.serve(handler, named.group(1), extra)
        return
    if 'answer-none' in serial:
        handler.close_connection = True
        handler.connection.shutdown(socket.SHUT_RDWR)
        return
    if 'answer-slow' in serial:
        time.sleep(SLOW_SECONDS)
    code = 500 if 'answer-500' in serial else 200
    handler.answer(code, b'OK' if code == 200 else b'failed', extra + [('Content-Type', 'text/plain')])


ROUTES = {
    '/statistics/antispam.aspx': upload,
}
