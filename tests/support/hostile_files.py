#!/usr/bin/env python3
"""A file server that tries to pass wrong files off as right ones, each way
under a path of its own: a resumed answer from another version of the file
(/splice), a 206 that ends early (/short), a body far beyond the listed size
(/endless), a 404 (/missing), and, over TLS when given a certificate, a
redirect to plain http (/tohttp), a connection closed with no answer
(/empty), an answer with 100,000 headers (/headers), a redirect to a mirror
that is not there (/tomirror), and a file
that answers ranges under an ETag (/big), and an index page (/busy/) whose
file answers 503 with Retry-After: 2 once before it gives itself. Prints "port N" once it listens. Arguments:
the request log file, then optionally a certificate and its key for TLS."""
import http.server
import ssl
import sys
import time

log_file = sys.argv[1]
SIZE = 200000


def version(tag):
    return bytes((i * 7 + ord(tag)) % 251 for i in range(SIZE))


A, B = version("A"), version("B")
BIG = bytes((i * 13) % 251 for i in range(1 << 20))
splice_answers = []
busy_answers = []
FULL = version("F")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def range_start(self):
        value = self.headers.get("Range") or ""
        return int(value[6:].split("-")[0]) if value.startswith("bytes=") else None

    def head(self, status, length, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def do_HEAD(self):
        # Only the busy file answers HEAD, so that its one 503 goes to the download, not the listing.
        if self.path.split("?")[0] != "/busy/f.txt":
            self.send_error(501, "Unsupported method ('HEAD')")
            return
        self.head(200, 4)

    def do_GET(self):
        self.path = self.path.split("?")[0]  # the storage service's tick query
        start = self.range_start()
        with open(log_file, "a") as f:
            f.write("%s %s %s %s\n" % (self.path, start, self.headers.get("If-Range"), self.headers.get("Authorization")))
        if self.path == "/splice":
            if start is None and splice_answers:
                # The file has changed to version B meanwhile.
                self.head(200, SIZE, [("ETag", '"B"')])
                self.wfile.write(B)
                return
            if start is None:
                splice_answers.append(1)
                # Version A, cut off half way.
                self.head(200, SIZE, [("ETag", '"A"')])
                self.wfile.write(A[:SIZE // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            # The rest, but of version B: no continuation of A.
            self.head(206, SIZE - start, [("ETag", '"B"'), ("Content-Range", "bytes %d-%d/%d" % (start, SIZE - 1, SIZE))])
            self.wfile.write(B[start:])
        elif self.path == "/short":
            if start is None:
                self.head(200, SIZE, [("ETag", '"S"')])
                self.wfile.write(FULL[:100000])
                self.wfile.flush()
                self.close_connection = True
                return
            # Promises less than the rest of the file, and says so.
            end = min(start + 50000, SIZE)
            self.head(206, end - start, [("ETag", '"S"'), ("Content-Range", "bytes %d-%d/%d" % (start, end - 1, SIZE))])
            self.wfile.write(FULL[start:end])
        elif self.path == "/endless":
            self.send_response(200)
            self.end_headers()  # no length: it goes on until the client stops it
            chunk = b"x" * 65536
            try:
                for _ in range(3200):  # 200 MiB
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif self.path.startswith("/named/"):
            # Each file its own bytes: its path as it was asked for.
            body = b"own bytes of " + self.path.encode()
            self.head(200, len(body))
            self.wfile.write(body)
        elif self.path.startswith("/surplus"):
            # Seven bytes more than announced, a moment after the answer:
            # they wait on the kept-alive connection for the next request.
            body = b"own bytes of " + self.path.encode()
            self.head(200, len(body))
            self.wfile.write(body)
            self.wfile.flush()
            time.sleep(0.05)
            self.wfile.write(b"GARBAGE")
            self.wfile.flush()
        elif self.path == "/tohttp":
            self.head(302, 0, [("Location", "http://127.0.0.1:%d/plain" % plain_port)])
        elif self.path == "/empty":
            self.close_connection = True  # not one byte of an answer
        elif self.path == "/headers":
            self.send_response(200)
            try:
                for i in range(100000):
                    self.send_header("X-Header-%d" % i, "v")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")
            except OSError:
                pass
            self.close_connection = True
        elif self.path == "/tomirror":
            self.head(302, 0, [("Location", "http://127.0.0.1:%d/plain" % closed_port)])
        elif self.path == "/big":
            start = start or 0
            if start:
                self.head(206, len(BIG) - start,
                          [("ETag", '"G"'), ("Content-Range", "bytes %d-%d/%d" % (start, len(BIG) - 1, len(BIG)))])
            else:
                self.head(200, len(BIG), [("ETag", '"G"')])
            try:
                self.wfile.write(BIG[start:])
            except OSError:
                self.close_connection = True
        elif self.path == "/busy/":
            page = b'<html><body><a href="f.txt">f.txt</a></body></html>'
            self.head(200, len(page), [("Content-Type", "text/html")])
            self.wfile.write(page)
        elif self.path == "/busy/f.txt":
            if not busy_answers:
                busy_answers.append(1)
                self.head(503, 0, [("Retry-After", "2")])
                return
            self.head(200, 4)
            self.wfile.write(b"done")
        elif self.path == "/plain":
            self.head(200, 5)
            self.wfile.write(b"plain")
        else:
            self.head(404, 0)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


# A port that nothing listens on: it was free a moment ago, and is closed again.
import socket
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    closed_port = probe.getsockname()[1]

plain = Server(("127.0.0.1", 0), Handler)
plain_port = plain.server_address[1]
if len(sys.argv) > 3:
    import threading
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
else:
    server = plain
print("port", server.server_address[1], flush=True)
server.serve_forever()
