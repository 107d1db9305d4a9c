#!/usr/bin/env python3
"""An index page of more files than a listing takes (1,000,001 links, as
"f0000000.txt" ...): the listing stops at its row limit. It is titled as
python's http.server titles its pages, so that no link is asked about (a
folder would end in "/"). GET of a file answers "content of " and its path;
the first argument is a file that gets "GET PATH" for each file asked for.
Prints "port N" once it listens."""
import http.server
import sys
import threading

log_file = sys.argv[1]
lock = threading.Lock()
PAGE = ("<!DOCTYPE html><html><head><title>Directory listing for /</title></head><body><pre>\n" +
        "".join('<a href="f%07d.txt">f%07d.txt</a>\n' % (i, i) for i in range(1000001)) +
        "</pre></body></html>\n").encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        if self.path == "/":
            return self.answer(PAGE, "text/html; charset=utf-8")
        with lock:
            with open(log_file, "a") as log:
                log.write("%s %s\n" % (self.command, self.path))
        self.answer(b"content of " + self.path.encode(), "application/octet-stream")

    do_HEAD = do_GET

    def do_PROPFIND(self):
        self.send_response(405)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
