#!/usr/bin/env python3
"""A TLS server that speaks HTTP/2 (python3-h2) and cuts its answers short,
and HTTP/1.1 (where ALPN picks it) that answers whole. Every path answers
1000 bytes of "w"; over HTTP/2:
  /cut          no size; 100 bytes, then RST_STREAM with NO_ERROR
  /cut-sized    Content-Length 1000; 100 bytes, then RST_STREAM with NO_ERROR
  /cut-close    no size; 100 bytes, then the connection closes (no GOAWAY)
  /cut-goaway   no size; 100 bytes, then GOAWAY (NO_ERROR) and the close
  /whole        no size; all 1000 bytes, then END_STREAM
Arguments: CERT KEY. Prints "port N" once it listens; one line a request
("h2 PATH" or "http/1.1 PATH") on stderr."""
import socket
import ssl
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events

BODY = b"w" * 1000
CUT = 100


def log(protocol, path):
    sys.stderr.write("%s %s\n" % (protocol, path))
    sys.stderr.flush()


def serve_http1(tls):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = tls.recv(4096)
        if not chunk:
            return
        data += chunk
    path = data.split(b" ", 2)[1].decode("latin-1")
    log("http/1.1", path)
    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(BODY) + BODY)


def serve_h2(tls):
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False))
    conn.initiate_connection()
    tls.sendall(conn.data_to_send())
    while True:
        data = tls.recv(65536)
        if not data:
            return
        for event in conn.receive_data(data):
            if not isinstance(event, h2.events.RequestReceived):
                continue
            headers = dict((k.decode() if isinstance(k, bytes) else k, v.decode() if isinstance(v, bytes) else v)
                           for k, v in event.headers)
            path = headers.get(":path", "")
            log("h2", path)
            sid = event.stream_id
            answer = [(":status", "200"), ("content-type", "application/octet-stream")]
            if path == "/cut-sized":
                answer.append(("content-length", str(len(BODY))))
            conn.send_headers(sid, answer)
            if path == "/whole":
                conn.send_data(sid, BODY, end_stream=True)
            else:
                # What was sent arrives before the cut.
                conn.send_data(sid, BODY[:CUT])
                tls.sendall(conn.data_to_send())
                time.sleep(0.05)
                if path == "/cut-close":
                    return
                if path == "/cut-goaway":
                    conn.close_connection(error_code=0, last_stream_id=sid)
                    tls.sendall(conn.data_to_send())
                    return
                conn.reset_stream(sid, error_code=0)
        tls.sendall(conn.data_to_send())


def serve(sock, context):
    try:
        with context.wrap_socket(sock, server_side=True) as tls:
            if tls.selected_alpn_protocol() == "h2":
                serve_h2(tls)
            else:
                serve_http1(tls)
    except (OSError, ssl.SSLError):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    context.set_alpn_protocols(["h2", "http/1.1"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, context), daemon=True).start()


main()
