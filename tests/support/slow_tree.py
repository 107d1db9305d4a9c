#!/usr/bin/env python3
"""Index pages of a folder tree whose folders answer after different delays:
the first folders of each level are the slowest, so answers come back in
another order than they were asked for. Prints "port N" once it listens; writes one line per
request to the file given as its first argument: the path and how many
requests were being answered at that moment."""
import http.server
import sys
import threading
import time

log_file = sys.argv[1]
lock = threading.Lock()
in_flight = 0

# folder path -> (sub-folder names, file names)
TREE = {"/": (["a", "b", "c", "d"], ["top.txt", "pic.jpg"])}
for top in "abcd":
    TREE["/%s/" % top] = (["x", "y", "z"], ["%s1.txt" % top, "%s2.jpg" % top])
    for sub in "xyz":
        TREE["/%s/%s/" % (top, sub)] = ([], ["%s%s.txt" % (top, sub)])
TREE["/b/y/"] = (["deep"], ["by.txt"])
TREE["/b/y/deep/"] = ([], ["end.txt"])


def delay(path):
    # Earlier names answer later: a, x are the slowest of their level.
    last = path.rstrip("/").rsplit("/", 1)[-1]
    return {"a": 0.25, "x": 0.15, "b": 0.10, "y": 0.05}.get(last, 0.0)


def page(path):
    folders, files = TREE[path]
    links = ['<a href="../">Parent Directory</a>']
    links += ['<a href="%s/">%s/</a>' % (name, name) for name in folders]
    links += ['<a href="%s">%s</a>' % (name, name) for name in files]
    return ("<html><body><pre>%s</pre></body></html>" % "\n".join(links)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        global in_flight
        with lock:
            in_flight += 1
            with open(log_file, "a") as log:
                log.write("%s %d\n" % (self.path, in_flight))
        try:
            if self.path in TREE:
                time.sleep(delay(self.path))
                body, kind = page(self.path), "text/html"
            else:
                body, kind = b"content of " + self.path.encode(), "application/octet-stream"
            self.send_response(200 if self.path in TREE or self.path.endswith((".txt", ".jpg")) else 404)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        finally:
            with lock:
                in_flight -= 1


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
