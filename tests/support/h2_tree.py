#!/usr/bin/env python3
"""Index pages of a wide folder tree over TLS with HTTP/2 (python3-h2), whose
folders answer after different delays: the first folders of each level are
the slowest, so answers come back in another order than they were asked for.
Arguments: CERT KEY LOG. Prints "port N" once it listens; writes one line per
request to LOG: the path (after "METHOD:" for all but GET) and how many requests were being answered at that
moment (on every connection together)."""
import socket
import ssl
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events

cert, key, log_file = sys.argv[1:4]
lock = threading.Lock()
in_flight = 0

# folder path -> (sub-folder names, file names)
TREE = {"/": (["f%02d" % i for i in range(20)], ["top.txt"])}
for i in range(20):
    TREE["/f%02d/" % i] = (["x", "y"], ["f%02d.txt" % i])
    for sub in "xy":
        TREE["/f%02d/%s/" % (i, sub)] = ([], ["%s%02d.txt" % (sub, i)])


def delay(path):
    # Earlier names answer later: f00 and x are the slowest of their level.
    last = path.rstrip("/").rsplit("/", 1)[-1]
    if last.startswith("f"):
        return 0.02 * (20 - int(last[1:]))
    return {"x": 0.2, "y": 0.0}.get(last, 0.0)


def page(path):
    folders, files = TREE[path]
    links = ['<a href="../">Parent Directory</a>']
    links += ['<a href="%s/">%s/</a>' % (name, name) for name in folders]
    links += ['<a href="%s">%s</a>' % (name, name) for name in files]
    return ("<html><body><pre>%s</pre></body></html>" % "\n".join(links)).encode()


def answer(tls, conn, send_lock, sid, path):
    global in_flight
    try:
        if path in TREE:
            time.sleep(delay(path))
            body, status = page(path), "200"
        else:
            body, status = b"content of " + path.encode(), "200" if path.endswith(".txt") else "404"
        with send_lock:
            conn.send_headers(sid, [(":status", status), ("content-type", "text/html"),
                                    ("content-length", str(len(body)))])
            conn.send_data(sid, body, end_stream=True)
            tls.sendall(conn.data_to_send())
    except (OSError, ssl.SSLError, h2.exceptions.H2Error):
        pass
    finally:
        with lock:
            in_flight -= 1


def serve_h2(tls):
    global in_flight
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False))
    send_lock = threading.Lock()
    with send_lock:
        conn.initiate_connection()
        tls.sendall(conn.data_to_send())
    while True:
        data = tls.recv(65536)
        if not data:
            return
        with send_lock:
            events = conn.receive_data(data)
            tls.sendall(conn.data_to_send())
        for event in events:
            if not isinstance(event, h2.events.RequestReceived):
                continue
            headers = dict((k.decode() if isinstance(k, bytes) else k, v.decode() if isinstance(v, bytes) else v)
                           for k, v in event.headers)
            path = headers.get(":path", "")
            with lock:
                in_flight += 1
                with open(log_file, "a") as log:
                    log.write("%s%s %d\n" % ("" if headers.get(":method") == "GET" else headers.get(":method") + ":",
                                              path, in_flight))
            threading.Thread(target=answer, args=(tls, conn, send_lock, event.stream_id, path), daemon=True).start()


def serve(sock, context):
    try:
        with context.wrap_socket(sock, server_side=True) as tls:
            if tls.selected_alpn_protocol() == "h2":
                serve_h2(tls)
    except (OSError, ssl.SSLError):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, context), daemon=True).start()


main()
