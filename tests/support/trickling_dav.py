#!/usr/bin/env python3
"""A WebDAV server whose every answer trickles: about 200 bytes a second,
steady, for four seconds or more. Any PROPFIND gets a 207 listing the folder
asked for and one file "slow.txt"; any GET of a folder an index page linking
"slow.txt"; the file itself comes at once. A listing held to a floor of 1 KiB
a second gives such an answer up; one held to 1 KiB in 30 seconds reads it.
Prints "port N" once it listens; writes each request line to the file given
as its first argument."""
import http.server
import sys
import time

log_file = sys.argv[1]
CHUNK = 40  # bytes every 0.2 s
PAD = b"<!-- " + b"slow " * 100 + b"-->"  # half a kilobyte


def multistatus(path):
    folder = path.split("?", 1)[0]
    if not folder.endswith("/"):
        folder += "/"
    return (b'<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">' + PAD +
            b'<D:response><D:href>' + folder.encode() + b'</D:href><D:propstat><D:prop>'
            b'<D:resourcetype><D:collection/></D:resourcetype></D:prop>'
            b'<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>'
            b'<D:response><D:href>' + folder.encode() + b'slow.txt</D:href><D:propstat><D:prop>'
            b'<D:resourcetype/><D:getcontentlength>4</D:getcontentlength></D:prop>'
            b'<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>\n')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log_request_line(self):
        with open(log_file, "a") as log:
            log.write(self.requestline + "\n")

    def trickle(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for at in range(0, len(body), CHUNK):
                self.wfile.write(body[at:at + CHUNK])
                self.wfile.flush()
                time.sleep(0.2)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def do_PROPFIND(self):
        self.log_request_line()
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.trickle(207, multistatus(self.path), "application/xml; charset=utf-8")

    def do_GET(self):
        self.log_request_line()
        if self.path.endswith("/slow.txt"):
            self.send_response(200)
            self.send_header("Content-Length", "4")
            self.end_headers()
            self.wfile.write(b"slow")
        elif self.path.endswith("/"):
            self.trickle(200, b"<html><body>" + PAD + b'<a href="slow.txt">slow.txt</a></body></html>', "text/html")
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
