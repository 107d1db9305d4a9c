#!/usr/bin/env python3
"""A WebDAV folder that answers as Nextcloud and ownCloud do about checksums:
PROPFIND (Depth 1, on "/dav/") lists the files of the folder given, with the
oc:checksums property (namespace http://owncloud.org/ns) where the
configuration gives one and a 404 propstat for it otherwise; GET serves the
files with the configured headers (OC-Checksum, Repr-Digest, Digest,
Content-Digest, Content-MD5), Range and If-Range included.

Usage: checksum_dav.py FOLDER CONFIG.json LOG. CONFIG maps a file's name to
  {"property": TEMPLATE, "headers": {NAME: TEMPLATE}, "range_headers": {...}, "cut": true}
where a TEMPLATE may name the file's digests: {sha1} {md5} {sha256} {sha512}
{adler32} (hex), {sha1_upper}, {md5_b64} {sha1_b64} {sha256_b64}
{sha512_b64} (base64); each also as {part_...} of the bytes this answer
sends, and as {wrong_...} and {wrong_part_...}, of bytes of the same size
that differ in the last one. "cut" ends the first GET of the file halfway through
(the connection closes), so that the client continues it with a Range;
"range_headers" are sent on a 206 only.
Each request line goes to LOG, a PROPFIND's with " checksums" when its
body asks for oc:checksums. Prints "port N" once it listens."""
import base64
import email.utils
import hashlib
import http.server
import json
import os
import sys
import threading
import urllib.parse
import zlib

folder, config_file, log_file = sys.argv[1], sys.argv[2], sys.argv[3]
with open(config_file) as f:
    CONFIG = json.load(f)
cut_done = set()
lock = threading.Lock()


def log(line):
    with lock, open(log_file, "a") as f:
        f.write(line + "\n")


def values(data, prefix):
    b64 = lambda d: base64.b64encode(d).decode()
    return {
        prefix + "sha1": hashlib.sha1(data).hexdigest(),
        prefix + "sha1_upper": hashlib.sha1(data).hexdigest().upper(),
        prefix + "md5": hashlib.md5(data).hexdigest(),
        prefix + "sha256": hashlib.sha256(data).hexdigest(),
        prefix + "sha512": hashlib.sha512(data).hexdigest(),
        prefix + "adler32": "%08x" % (zlib.adler32(data) & 0xFFFFFFFF),
        prefix + "md5_b64": b64(hashlib.md5(data).digest()),
        prefix + "sha1_b64": b64(hashlib.sha1(data).digest()),
        prefix + "sha256_b64": b64(hashlib.sha256(data).digest()),
        prefix + "sha512_b64": b64(hashlib.sha512(data).digest()),
    }


def other(data):
    """Bytes of the same size that differ in the last one: what a wrong checksum is of."""
    return data[:-1] + bytes([data[-1] ^ 1]) if data else b"x"


def digests(body, part):
    found = values(body, "")
    found.update(values(other(body), "wrong_"))
    found.update(values(part, "part_"))
    found.update(values(other(part), "wrong_part_"))
    return found


def read(name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def etag(name):
    st = os.stat(os.path.join(folder, name))
    return '"%x-%x"' % (st.st_size, int(st.st_mtime))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_PROPFIND(self):
        length = int(self.headers.get("Content-Length") or 0)
        asked = self.rfile.read(length)
        log(self.requestline + (" checksums" if b"checksums" in asked else ""))
        if self.path != "/dav/":
            self.send_error(404)
            return
        responses = ['<d:response><d:href>/dav/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>'
                     '</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>']
        for name in sorted(os.listdir(folder)):
            body = read(name)
            entry = CONFIG.get(name, {})
            props = ('<d:resourcetype/><d:getcontentlength>%d</d:getcontentlength>'
                     '<d:getlastmodified>%s</d:getlastmodified><d:getetag>%s</d:getetag>'
                     % (len(body), email.utils.formatdate(os.stat(os.path.join(folder, name)).st_mtime, usegmt=True),
                        etag(name)))
            missing = ""
            if "property" in entry and b"checksums" in asked:
                props += ('<oc:checksums><oc:checksum>%s</oc:checksum></oc:checksums>'
                          % entry["property"].format(**digests(body, body)))
            else:
                missing = ('<d:propstat><d:prop><oc:checksums/></d:prop>'
                           '<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>')
            responses.append('<d:response><d:href>/dav/%s</d:href><d:propstat><d:prop>%s</d:prop>'
                             '<d:status>HTTP/1.1 200 OK</d:status></d:propstat>%s</d:response>'
                             % (urllib.parse.quote(name), props, missing))
        answer = ('<?xml version="1.0"?>\n<d:multistatus xmlns:d="DAV:" xmlns:oc="http://owncloud.org/ns">%s'
                  '</d:multistatus>\n' % "".join(responses)).encode()
        self.send_response(207, "Multi-Status")
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def do_GET(self):
        log(self.requestline + (" range " + self.headers["Range"] if self.headers.get("Range") else ""))
        name = urllib.parse.unquote(self.path[len("/dav/"):]) if self.path.startswith("/dav/") else ""
        if not name or not os.path.isfile(os.path.join(folder, name)):
            self.send_error(404)
            return
        body = read(name)
        entry = CONFIG.get(name, {})
        first = 0
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and ranged.endswith("-") and self.headers.get("If-Range", etag(name)) == etag(name):
            first = int(ranged[6:-1])
        part = body[first:]
        self.send_response(206 if first > 0 else 200)
        if first > 0:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, len(body) - 1, len(body)))
        self.send_header("Content-Length", str(len(part)))
        self.send_header("ETag", etag(name))
        self.send_header("Last-Modified",
                         email.utils.formatdate(os.stat(os.path.join(folder, name)).st_mtime, usegmt=True))
        values = digests(body, part)
        headers = dict(entry.get("headers", {}))
        if first > 0:
            headers.update(entry.get("range_headers", {}))
        for header, template in headers.items():
            self.send_header(header, template.format(**values))
        self.end_headers()
        with lock:
            cut = entry.get("cut") and name not in cut_done
            if cut:
                cut_done.add(name)
        if cut:
            self.wfile.write(part[: len(part) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(part)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
