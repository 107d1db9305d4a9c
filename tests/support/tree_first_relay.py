#!/usr/bin/env python3
"""Relays every request to the server on 127.0.0.1:PORT (its first
argument), holding each Depth: 1 PROPFIND of a folder below the top until
a Depth: infinity answer has gone back (10 s at most): a listing then meets
the whole tree's answer before it has listed those folders itself, as it
does over a distance. Prints "port N" once it listens."""
import http.client
import http.server
import sys
import threading

target_port = int(sys.argv[1])
tree_answered = threading.Event()
HOP = {"connection", "keep-alive", "transfer-encoding", "content-length"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def relay(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        depth = self.headers.get("Depth")
        if self.command == "PROPFIND" and depth == "1" and self.path != "/":
            tree_answered.wait(10)
        origin = http.client.HTTPConnection("127.0.0.1", target_port, timeout=30)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        origin.request(self.command, self.path, body=body or None, headers=headers)
        answer = origin.getresponse()
        data = answer.read()
        self.send_response(answer.status, answer.reason)
        for k, v in answer.getheaders():
            if k.lower() not in HOP:
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.wfile.flush()
        origin.close()
        if self.command == "PROPFIND" and depth == "infinity":
            tree_answered.set()

    do_GET = do_HEAD = do_PROPFIND = do_OPTIONS = relay


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
