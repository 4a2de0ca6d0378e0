"""Update manifests and packages for the updater's tests, served by server.py.

A test publishes what a path is to answer, then the updater fetches it like any file:
  POST /updates/<name...>   stores the request body under that path and answers 200
       ?status=NNN          ... to be answered with status NNN (default 200)
       &mode=short          ... announcing twice its length, then closing after the body
       &mode=drop           ... by closing the connection without an answer
       &chunk=C&delay=MS    ... written C bytes at a time with MS milliseconds between
  GET  /updates/<name...>   what was stored; 404 when nothing was
Paths carry no query when fetched, so a package keeps its file name. Tests use names of
their own (the test and the process id), since every test of a run shares the server.
"""

import socket
import threading
import time

MAX_SLEEP_MS = 60000
MAX_ITEMS = 1000

lock = threading.Lock()
items = {}


def first(query, name, default):
    values = query.get(name)
    return values[0] if values else default


def publish(handler, path, query, body):
    item = {
        'status': int(first(query, 'status', '200')),
        'mode': first(query, 'mode', ''),
        'chunk': max(1, int(first(query, 'chunk', '65536'))),
        'delay': min(int(first(query, 'delay', '0')), MAX_SLEEP_MS) / 1000.0,
        'body': body,
    }
    with lock:
        if len(items) >= MAX_ITEMS and path not in items:
            items.pop(next(iter(items)))
        items[path] = item
    handler.answer(200, b'stored', [])


def serve(handler, path, extra):
    with lock:
        item = items.get(path)
    if item is None:
        handler.answer(404, ('<html><body>not published: %s</body></html>' % path).encode('latin-1'),
                       extra + [('Content-Type', 'text/html')])
        return
    body = item['body']
    if item['mode'] == 'drop':
        handler.close_connection = True
        handler.connection.shutdown(socket.SHUT_RDWR)
        return
    handler.send_response(item['status'])
    for name, value in extra:
        handler.send_header(name, value)
    handler.send_header('Content-Type', 'application/octet-stream')
    if item['mode'] == 'short':
        handler.send_header('Content-Length', str(2 * len(body) + 1))
        handler.send_header('Connection', 'close')
        handler.close_connection = True
    else:
        handler.send_header('Content-Length', str(len(body)))
    handler.end_headers()
    if handler.command == 'HEAD':
        return
    chunk = item['chunk']
    for start in range(0, len(body), chunk):
        handler.wfile.write(body[start:start + chunk])
        handler.wfile.flush()
        if item['delay'] and start + chunk < len(body):
            time.sleep(item['delay'])
    if item['mode'] == 'short':
        handler.connection.shutdown(socket.SHUT_RDWR)


def route(handler, query, body, extra):
    path = handler.path.split('?', 1)[0]
    if path.lower().startswith('http://'):
        path = '/' + path.split('/', 3)[3] if path.count('/') >= 3 else '/'
    if handler.command == 'POST':
        publish(handler, path, query, body)
    else:
        serve(handler, path, extra)


ROUTES = {'/updates/': route}
