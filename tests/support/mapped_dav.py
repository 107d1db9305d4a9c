#!/usr/bin/env python3
"""A WebDAV server of canned answers by path, for servers that answer in
ways of their own: its first argument is a JSON file mapping each request
path (as sent, escapes and all) to the multistatus body its PROPFIND answers
(207); other paths answer 404. A GET answers "content of " and the path as
sent. Writes "METHOD PATH" for each request to the file given as its second
argument. Prints "port N" once it listens."""
import http.server
import json
import sys
import threading

answers_file, log_file = sys.argv[1], sys.argv[2]
with open(answers_file, encoding="utf-8") as f:
    ANSWERS = json.load(f)
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self):
        with lock:
            with open(log_file, "a") as log:
                log.write("%s %s\n" % (self.command, self.path))

    def answer(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_PROPFIND(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.note()
        if self.path not in ANSWERS:
            return self.answer(404, b"", "text/plain")
        self.answer(207, ANSWERS[self.path].encode("utf-8"), "application/xml; charset=utf-8")

    def do_GET(self):
        self.note()
        self.answer(200, b"content of " + self.path.encode("latin-1"), "application/octet-stream")

    do_HEAD = do_GET


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
