#!/usr/bin/env python3
"""A web server that answers the way some real servers do and others should
not: WebDAV hrefs with raw '#' and '?', names that are no UTF-8, answers of
207 that are no multistatus, index pages that link folders without a '/',
unencoded links, a listing that trickles, a busy server, index pages that
are cut, empty or a login form. Each way lives
under a folder of its own (see PAGES and DAV). Every file's content is
"content of " and its decoded path. Prints "port N" once it listens; writes
each request line to the file given as its first argument."""
import email.utils
import http.server
import sys
import time
import urllib.parse

log_file = sys.argv[1]

MULTISTATUS = b'<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:">%s</D:multistatus>\n'


def response(href, collection=False, length=None, displayname=None):
    props = b"<D:resourcetype>%s</D:resourcetype>" % (b"<D:collection/>" if collection else b"")
    if length is not None:
        props += b"<D:getcontentlength>%d</D:getcontentlength>" % length
    if displayname is not None:
        props += b"<D:displayname>%s</D:displayname>" % displayname
    return (b"<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
            b"<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>" % (href, props))


def content(path):
    return b"content of " + path


# PROPFIND answers (status 207), by the path asked for.
DAV = {
    b"/rawdav/": MULTISTATUS % b"".join([
        response(b"/rawdav/", collection=True),
        response(b"/rawdav/hash#1.txt", length=len(content(b"/rawdav/hash#1.txt"))),
        response(b"/rawdav/what?.txt"),
        response(b"/rawdav/hash%231.txt"),  # the same file once more, spelled another way
        response(b"/rawdav/caf%E9.txt"),
        response(b"", displayname=b"by name.txt"),
        response(b"/rawdav/%2E%2e/secret.txt"),
        response(b"/rawdav/.%2E/", collection=True),
        response(b"/rawdav/sub%20dir/", collection=True),
    ]),
    b"/rawdav/sub%20dir/": MULTISTATUS % b"".join([
        response(b"/rawdav/sub dir/"),
        response(b"/rawdav/sub dir/in #side.txt"),
    ]),
    b"/login/": b"<html><body><form>Log in</form></body></html>",
    b"/empty/": b"",
    b"/cut/": (MULTISTATUS % response(b"/cut/a.txt"))[:-40],
}

# Index pages (GET), by the path asked for.
PAGES = {
    b"/noslash/": b'<html><body><a href="sub">sub</a> <a href="f.txt">f.txt</a> '
                  b'<a href="my%20dir">my dir</a></body></html>',
    b"/noslash/sub/": b'<a href="inner.txt">inner.txt</a>',
    b"/noslash/my%20dir/": b'<a href="deep.txt">deep.txt</a>',
    b"/marked/": b'<table><tr class="entry dir"><td><a href="pics">pics</a></td><td>-</td></tr>'
                 b'<tr><td><img src="/icons/folder.png" alt=""><a href="docs">docs</a></td><td>-</td></tr>'
                 b'<tr><td><a class="file" href="direction.txt">direction.txt</a></td><td>12</td></tr></table>',
    b"/marked/pics/": b'<a href="p.jpg">p.jpg</a>',
    b"/marked/docs/": b'<a href="d.txt">d.txt</a>',
    b"/unencoded/": b'<html><head><title><a href="bad-title.txt">t</a></title>'
                    b'<script>document.write(\'<a href="bad-script.txt">bad-script.txt</a>\')</script></head>'
                    b'<body><a href="../">Parent</a> <a href="?C=N;O=D">Name</a>'
                    b'<A HREF="/unencoded/what?.txt">what?.txt</A>'
                    b'<a Href="level 1 #/" title="level 1 #">level 1 #/</a>'
                    b'<a href="/unencoded/#top">top</a>'
                    b'<textarea><a href="bad-textarea.txt">t</a></textarea></body></html>',
    b"/unencoded/level%201%20%23/": b'<a href="x y.txt">x y.txt</a>',
    b"/json/": b'[{"name":"caf\xe9.txt","type":"file","size":%d},'
               b'{"name":"sub","type":"directory","mtime":"x","more":{"a":[1,{"b":2}]}}]'
               % len(content(b"/json/caf\xe9.txt")),
    b"/json/sub/": b'[{"name":"\xc3\xa9t\xc3\xa9.txt","type":"file"}]',
    b"/busy/": b'<a href="../">..</a><a href="b.txt">b.txt</a>',
    b"/trickle/": b'<a href="../">..</a>' + b"<!-- slow -->" * 100 + b'<a href="t.txt">t.txt</a>',
    b"/folderlike/": b"<html><body>an index page, no file</body></html>",
    b"/many/": b'<a href="../">..</a>' + b"".join(b'<a href="f%03d.txt">f</a>' % i for i in range(500)),
}

# Index pages that are cut, empty or a login form, below one that links them and two
# sound ones. CLOSED pages come without a Content-Length, the connection closed at
# their end; SHORT ones announce more than they send.
PAGES[b"/halfway/"] = (b'<html><body><a href="../">..</a> <a href="ok.txt">ok.txt</a>'
                       + b"".join(b' <a href="%s/">%s/</a>' % (name, name)
                                  for name in (b"empty", b"login", b"inlink", b"open", b"short", b"good"))
                       + b"</body></html>")
PAGES[b"/halfway/empty/"] = b""
PAGES[b"/halfway/login/"] = (b'<html><body><form method="post"><input type="text" name="user">'
                             b'<input type="password" name="password"><input type="submit"></form></body></html>')
CLOSED = {
    b"/halfway/inlink/": b'<html><body><a href="x.txt">x.txt</a> <a href="y.t',
    b"/halfway/open/": b'<html><body><a href="z.txt">z.txt</a>',
    b"/halfway/good/": b'<html><body><a href="g.txt">g.txt</a></body></html>',
}
SHORT = {b"/halfway/short/": (200, b'<html><body><a href="s.txt">s.txt</a>')}

# Paths that redirect to their folder, with the Location as the server writes it.
REDIRECTS = {
    b"/noslash/sub": b"/noslash/sub/",
    b"/noslash/my%20dir": b"/noslash/my dir/",
    b"/folderlike": b"/folderlike/",
}

busy_answers = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def raw_path(self):
        with open(log_file, "a") as f:
            f.write("%s %s\n" % (self.command, self.path))
        return self.path.encode("latin-1").split(b"?")[0]

    def send(self, status, body, content_type="text/html", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_PROPFIND(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = self.raw_path()
        if path in DAV:
            kind = "text/html" if path == b"/login/" else "application/xml; charset=utf-8"
            self.send(207, DAV[path], kind)
        else:
            self.send(404, b"")

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = self.raw_path()
        if path in REDIRECTS:
            self.send_response(301)
            self.send_header("Location", REDIRECTS[path].decode("latin-1"))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == b"/busy/" and not busy_answers:
            busy_answers.append(1)
            later = email.utils.formatdate(time.time() + 2, usegmt=True)
            self.send(503, b"busy", extra=[("Retry-After", later)])
        elif path == b"/trickle/":
            body = PAGES[path]
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for i in range(0, len(body), 2):
                self.wfile.write(body[i:i + 2])
                self.wfile.flush()
                time.sleep(0.5)
        elif path in CLOSED or path in SHORT:
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            if path in SHORT:
                self.send_header("Content-Length", str(SHORT[path][0]))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(CLOSED[path] if path in CLOSED else SHORT[path][1])
            self.close_connection = True
        elif path in PAGES:
            kind = "application/json" if path.startswith(b"/json/") else "text/html"
            self.send(200, PAGES[path], kind)
        else:
            self.send(200, content(urllib.parse.unquote_to_bytes(path)), "application/octet-stream")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
