"""The maker's services that the coordinator talks to, as the stand-in plays them.

/defaults/config.xml    GET: a default configuration whose "Login" server is this stand-in's
                        /login; ?variant= scripts another answer: 404 (404 with an HTML page
                        that is no XML), text (200, no XML), otherroot (200, well-formed XML
                        with another root), nologin (200, a configuration without "Login"),
                        drop (the connection closed without an answer), cutcomment (200, the
                        configuration followed by a comment that never ends, as a chunked answer
                        cut there would read), endless (200, chunked: a configuration that
                        never ends, written at a pace until the client goes, for at most ENDLESS_SECONDS
                        or ENDLESS_BYTES)
/login                  POST, the two exchanges of the session login (operation "Login"):
  1: the credential markup as body; answers TK-Login (a reference to this login) and
     TK-Challenge (Base64 of 8 random bytes);
  2: TK-Login and TK-Response; un-seals the answer block (XOR with the credential
     component's pad), checks that bytes 8..15 are the challenge opened (XOR 0x5A) and that
     bytes 2 and 5 carry the day number mixed with bytes 7 and 0, then answers TK-Verify and
     TK-Session: the session plaintext (id, 8 bytes little-endian, then 8 zero bytes) under
     AES-128-CBC/PKCS7 with the answer block as key. A refused block is answered 403 with
     X-Refused saying why.
  Query (the login endpoint's own, so both exchanges carry it):
     tag=T          names the test, for the request log and for the fault counts
     id=N           the session id to hand out (decimal; default DEFAULT_SESSION_ID)
     ex1=F, ex2=F   a fault on that exchange: a status number, or drop
     times=N        ... only for the first N exchanges of that kind with this tag
     challenge=junk TK-Challenge with characters outside the Base64 alphabet in it
     verify=skip    exchange 2 answers without checking the block
     session=V      TK-Session missing, badpad (wrong padding), partial (not a multiple of
                    16 bytes), short (a plaintext of 7 bytes) or zero (id 0)
/login/issued           GET: the session ids handed out so far, oldest first, one a line as
                        0x and 16 upper-case hexadecimal digits (the last MAX_ISSUED)
/login/slow?ms=MS       GET: from now on exchange 1 of every login waits MS milliseconds (at
                        most MAX_SLEEP_MS; 0 ends it) before answering: a slow web service
"""

import base64
import os
import socket
import struct
import threading
import time

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# Must match the coordinator's own constant (coordinator/Session.cpp, DayOffset).
DAY_OFFSET = 146097
# Must match the credential component stand-in (outside/credentials/StandInCredentials.h).
OPEN_MASK = 0x5A
SEAL_PAD = bytes.fromhex('3c1a9e5b72d40f86e1285bc7649a03fd')

SESSION_IV = bytes.fromhex('7C4E2A9153B08FD61E37A5C2094B68DE')
DEFAULT_SESSION_ID = 0x0123456789ABCDEF
FILETIME_EPOCH_SECONDS = 11644473600
TICKS_PER_DAY = 864000000000
MAX_OPEN_LOGINS = 10000
MAX_ISSUED = 1000
ENDLESS_SECONDS = 60
ENDLESS_BYTES = 1024 * 1024 * 1024
# 64 KiB every 10 ms: far more than any bound in a few seconds, at a pace a client that
# closes early can drain to the end of what is buffered (Wine's WinINet reads what has
# arrived before it closes a connection).
ENDLESS_PIECE = b'<Group id="g"><Server id="s">http://127.0.0.1/</Server></Group>' * 1024
ENDLESS_PAUSE = 0.01

CONFIG = ('<Configuration><ServerGroups preferred="Main"><Group id="Main">'
          '<Server id="Login">http://127.0.0.1:%d/login</Server>'
          '</Group></ServerGroups></Configuration>')
CONFIG_WITHOUT_LOGIN = ('<Configuration><ServerGroups preferred="Main"><Group id="Main">'
                        '<Server id="Other">http://127.0.0.1:%d/other</Server>'
                        '</Group></ServerGroups></Configuration>')
NOT_FOUND_PAGE = (b'<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n'
                  b'<body><h1>Not Found</h1><p>The page was not found.<br></body></html>\n')
OTHER_ROOT = b'<html><body><h1>Proxy error</h1><p>The server could not be reached.</p></body></html>'

lock = threading.Lock()
open_logins = {}      # TK-Login reference -> challenge bytes
fault_counts = {}     # (tag, exchange) -> faults given so far
login_counter = [0]
issued = []           # session ids handed out in a TK-Session
slow_login = [0.0]    # seconds exchange 1 waits (/login/slow)
MAX_SLEEP_MS = 60000


def first(query, name, default):
    values = query.get(name)
    return values[0] if values else default


def drop(handler):
    handler.close_connection = True
    handler.connection.shutdown(socket.SHUT_RDWR)


def defaults(handler, query, body, extra):
    port = handler.server.server_address[1]
    variant = first(query, 'variant', '')
    xml = [('Content-Type', 'text/xml')]
    if variant == '':
        handler.answer(200, (CONFIG % port).encode('ascii'), extra + xml)
    elif variant == 'nologin':
        handler.answer(200, (CONFIG_WITHOUT_LOGIN % port).encode('ascii'), extra + xml)
    elif variant == '404':
        handler.answer(404, NOT_FOUND_PAGE, extra + [('Content-Type', 'text/html')])
    elif variant == 'text':
        handler.answer(200, b'this is no configuration', extra + [('Content-Type', 'text/plain')])
    elif variant == 'otherroot':
        handler.answer(200, OTHER_ROOT, extra + [('Content-Type', 'text/html')])
    elif variant == 'drop':
        drop(handler)
    elif variant == 'cutcomment':
        handler.answer(200, (CONFIG % port).encode('ascii') + b'<!-- the answer was cut here', extra + xml)
    elif variant == 'endless':
        endless(handler, extra + xml)
    else:
        handler.answer(400, ('unknown variant %s' % variant).encode('latin-1'), extra)


def endless(handler, headers):
    handler.send_response(200)
    for name, value in headers:
        handler.send_header(name, value)
    handler.send_header('Transfer-Encoding', 'chunked')
    handler.end_headers()
    handler.close_connection = True
    first = b'<Configuration><ServerGroups preferred="g">'
    deadline = time.monotonic() + ENDLESS_SECONDS
    sent = 0
    try:
        handler.wfile.write(b'%x\r\n%s\r\n' % (len(first), first))
        while sent < ENDLESS_BYTES and time.monotonic() < deadline:
            handler.wfile.write(b'%x\r\n%s\r\n' % (len(ENDLESS_PIECE), ENDLESS_PIECE))
            handler.wfile.flush()
            sent += len(ENDLESS_PIECE)
            time.sleep(ENDLESS_PAUSE)
    except OSError:
        pass  # the client went, as it should


def take_fault(query, exchange):
    """The scripted fault for this exchange, or None once its count is used up."""
    fault = first(query, 'ex%d' % exchange, None)
    if fault is None:
        return None
    times = first(query, 'times', None)
    if times is None:
        return fault
    key = (first(query, 'tag', ''), exchange)
    with lock:
        given = fault_counts.get(key, 0)
        if given >= int(times):
            return None
        fault_counts[key] = given + 1
    return fault


def day_numbers():
    ticks = int((time.time() + FILETIME_EPOCH_SECONDS) * 10 ** 7)
    today = ticks // TICKS_PER_DAY - DAY_OFFSET
    # A login made on either side of midnight is still this login.
    return [(today + k) & 0xFFFFFFFF for k in (-1, 0, 1)]


def day_mixed(block):
    return any(block[2] == ((d >> 8) & 0xFF) ^ block[7] and block[5] == (d & 0xFF) ^ block[0]
               for d in day_numbers())


def xor(data, pad):
    return bytes(b ^ pad[i % len(pad)] for i, b in enumerate(data))


def aes_cbc(key, data):
    encryptor = Cipher(algorithms.AES(key), modes.CBC(SESSION_IV)).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def pkcs7(data):
    padder = padding.PKCS7(128).padder()
    return padder.update(data) + padder.finalize()


def session_token(block, query):
    key = (block + bytes(16))[:16]
    variant = first(query, 'session', '')
    session_id = 0 if variant == 'zero' else int(first(query, 'id', str(DEFAULT_SESSION_ID)))
    plain = struct.pack('<Q', session_id) + bytes(8)
    if variant == 'short':
        cipher = aes_cbc(key, pkcs7(plain[:7]))
    elif variant == 'badpad':
        cipher = aes_cbc(key, plain)
    elif variant == 'partial':
        cipher = aes_cbc(key, pkcs7(plain))[:-5]
    else:
        cipher = aes_cbc(key, pkcs7(plain))
        with lock:
            issued.append(session_id)
            del issued[:-MAX_ISSUED]
    return base64.b64encode(cipher).decode('ascii')


def refuse(handler, extra, why):
    handler.answer(403, why.encode('latin-1'), extra + [('X-Refused', why)])


def login(handler, query, body, extra):
    if handler.command != 'POST' or handler.headers.get('TK-Operation') != 'Login':
        handler.answer(400, b'not a login', extra)
        return
    response = handler.headers.get('TK-Response')
    exchange = 1 if response is None else 2
    fault = take_fault(query, exchange)
    if fault == 'drop':
        drop(handler)
        return
    if fault is not None:
        handler.answer(int(fault), ('fault %s' % fault).encode('latin-1'), extra)
        return
    if exchange == 1:
        with lock:
            delay = slow_login[0]
        if delay:
            time.sleep(delay)
        challenge = os.urandom(8)
        with lock:
            login_counter[0] += 1
            reference = 'L%d-%s' % (login_counter[0], os.urandom(4).hex())
            open_logins[reference] = challenge
            while len(open_logins) > MAX_OPEN_LOGINS:
                del open_logins[next(iter(open_logins))]
        text = base64.b64encode(challenge).decode('ascii')
        if first(query, 'challenge', '') == 'junk':
            text = text[:4] + '*' + text[4:8] + '!' + text[8:]
        handler.answer(200, b'', extra + [('TK-Login', reference), ('TK-Challenge', text)])
        return

    with lock:
        challenge = open_logins.pop(handler.headers.get('TK-Login', ''), None)
    if challenge is None:
        refuse(handler, extra, 'unknown TK-Login')
        return
    try:
        block = xor(base64.b64decode(response, validate=True), SEAL_PAD)
    except ValueError:
        refuse(handler, extra, 'TK-Response is no Base64')
        return
    if first(query, 'verify', '') != 'skip':
        if len(block) != 16:
            refuse(handler, extra, 'answer block of %d bytes' % len(block))
            return
        if block[8:] != xor(challenge, [OPEN_MASK]):
            refuse(handler, extra, 'challenge not opened')
            return
        if not day_mixed(block):
            refuse(handler, extra, 'day number not mixed in')
            return
    headers = [('TK-Verify', base64.b64encode(os.urandom(16)).decode('ascii'))]
    if first(query, 'session', '') != 'missing':
        headers.append(('TK-Session', session_token(block, query)))
    handler.answer(200, b'', extra + headers)


def slow(handler, query, body, extra):
    ms = min(max(int(first(query, 'ms', '0')), 0), MAX_SLEEP_MS)
    with lock:
        slow_login[0] = ms / 1000.0
    handler.answer(200, ('logins wait %d ms' % ms).encode('ascii'), extra)


def issued_ids(handler, query, body, extra):
    with lock:
        text = ''.join('0x%016X\n' % session_id for session_id in issued)
    handler.answer(200, text.encode('ascii'), extra + [('Content-Type', 'text/plain')])


ROUTES = {
    '/defaults/config.xml': defaults,
    '/login': login,
    '/login/issued': issued_ids,
    '/login/slow': slow,
}
