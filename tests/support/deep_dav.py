#!/usr/bin/env python3
"""A WebDAV tree three levels deep whose folders answer Depth: 1 slowly,
for the whole-tree answer (Depth: infinity). Its first argument is how it
answers Depth: infinity: "tree" (at once, the whole tree), "refuse" (403)
or "shallow" (as for Depth: 1, as some servers do). Writes one line per
PROPFIND to the file given as its second argument: the path, the Depth and
the client's port (which tells the connections apart).
Prints "port N" once it listens."""
import http.server
import sys
import threading
import time

mode, log_file = sys.argv[1], sys.argv[2]
lock = threading.Lock()

# folder path -> (sub-folder names, file names)
TREE = {"/": (["a", "b"], ["top.txt"])}
for top in "ab":
    TREE["/%s/" % top] = (["x", "y"], ["%s.txt" % top])
    for sub in "xy":
        TREE["/%s/%s/" % (top, sub)] = (["deep"], ["%s%s.txt" % (top, sub)])
        TREE["/%s/%s/deep/" % (top, sub)] = ([], ["end.txt"])


def response(href, folder):
    kind = "<d:collection/>" if folder else ""
    size = "" if folder else "<d:getcontentlength>%d</d:getcontentlength>" % len(content(href))
    return ("<d:response><d:href>%s</d:href><d:propstat><d:prop><d:resourcetype>%s</d:resourcetype>%s"
            "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>" % (href, kind, size))


def content(path):
    return b"content of " + path.encode()


def listing(path, whole):
    out = [response(path, True)]
    folders, files = TREE[path]
    out += [response(path + name, False) for name in files]
    for name in folders:
        out.append(response(path + name + "/", True))
        if whole:
            out += listing(path + name + "/", True)[1:]
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/xml; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_PROPFIND(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        depth = self.headers.get("Depth", "infinity")
        with lock:
            with open(log_file, "a") as log:
                log.write("%s %s %d\n" % (self.path, depth, self.client_address[1]))
        if self.path not in TREE:
            return self.answer(404, b"")
        whole = depth == "infinity"
        if whole and mode == "refuse":
            return self.answer(403, b"")
        if whole and mode == "tree":
            items = listing(self.path, True)
        else:
            if self.path != "/":
                time.sleep(0.3)
            items = listing(self.path, False)
        body = '<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">%s</d:multistatus>' % "".join(items)
        self.answer(207, body.encode())

    def do_GET(self):
        self.answer(200, content(self.path), "application/octet-stream")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
