#!/usr/bin/env python3
"""A server that asks for credentials and then redirects elsewhere, for
testing where credentials go. It listens on two plain HTTP ports and, given a
certificate and key, on an HTTPS port, all on 127.0.0.1, and prints
"ports PLAIN OTHER TLS" once it listens.

GET /login/TARGET answers 401 (Basic) until the request carries credentials,
then redirects to /landing on: same (this port), other-port (OTHER),
other-host (localhost instead of 127.0.0.1, same port), http (PLAIN over
http). GET /landing answers 200 with credentials and 401 (Basic) without, so
that a client is tempted to send them. Every request is logged to stdout as
"PORT PATH AUTHORIZATION" ("-" without one)."""
import http.server
import ssl
import sys
import threading

ports = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        port = self.server.server_address[1]
        auth = self.headers.get("Authorization")
        print("%d %s %s" % (port, self.path, auth or "-"), flush=True)
        if auth is None:
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="test"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/landing":
            body = b"landed"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        target = self.path.rsplit("/", 1)[-1]
        location = {
            "same": "/landing",
            "other-port": "http://127.0.0.1:%d/landing" % ports["other"],
            "other-host": "http://localhost:%d/landing" % port,
            "http": "http://127.0.0.1:%d/landing" % ports["plain"],
        }.get(target)
        if location is None:
            self.send_error(404)
            return
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def serve(name, context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    ports[name] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


serve("plain")
serve("other")
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(sys.argv[1], sys.argv[2])
serve("tls", tls)
print("ports %d %d %d" % (ports["plain"], ports["other"], ports["tls"]), flush=True)
threading.Event().wait()
