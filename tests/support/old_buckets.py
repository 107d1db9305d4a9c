#!/usr/bin/env python3
"""Buckets as no maintained S3 server keeps them: /locked/ refuses every
request with 403 AccessDenied (s3rver cannot forbid anything), and /old/
and /strict/ know only version 1 of the listing: /old/ ignores list-type=2,
/strict/ answers it 400 InvalidArgument; both answer pages of two keys or
prefixes and go on from a marker. Every key's content is
"content of " and the key. Prints "port N" once it listens; writes each
request line to the file given as its first argument."""
import http.server
import sys
import urllib.parse
from xml.sax.saxutils import escape

log_file = sys.argv[1]

# Keys are bytes, kept here as text with each byte that is no UTF-8 escaped ("caf\xE9"): listed
# with encoding-type=url they are written as Amazon writes them, percent-encoded, a blank as '+'.
OLD_KEYS = ["a.txt", "b.txt", "c d.txt", "caf\udce9.txt", "sub/e.txt", "sub/deeper/f.txt", "sub/g.txt",
            "z.txt", "zz/h.txt"]


def key_bytes(key):
    return key.encode("utf-8", "surrogateescape")
PAGE = 2

DENIED = (b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>AccessDenied</Code>'
          b'<Message>Access Denied</Message></Error>')


def listing(bucket, query):
    prefix = query.get("prefix", [""])[0]
    delimiter = query.get("delimiter", [""])[0]
    marker = query.get("marker", [""])[0]
    entries = []  # (name, is_prefix), in key order, each prefix once
    for key in OLD_KEYS:
        if not key.startswith(prefix):
            continue
        rest = key[len(prefix):]
        if delimiter and delimiter in rest:
            common = prefix + rest[:rest.index(delimiter) + 1]
            if (common, True) not in entries:
                entries.append((common, True))
        else:
            entries.append((key, False))
    entries = sorted((e for e in entries if key_bytes(e[0]) > key_bytes(marker)), key=lambda e: key_bytes(e[0]))
    encoded = query.get("encoding-type", [""])[0] == "url"

    def written(name):
        return urllib.parse.quote_plus(key_bytes(name), safe="/") if encoded else escape(name)
    page, truncated = entries[:PAGE], len(entries) > PAGE
    body = "<Name>%s</Name><Prefix>%s</Prefix><Marker>%s</Marker><MaxKeys>%d</MaxKeys>" % (
        bucket, escape(prefix), escape(marker), PAGE)
    if truncated and delimiter:
        body += "<NextMarker>%s</NextMarker>" % written(page[-1][0])
    body += "<IsTruncated>%s</IsTruncated>" % ("true" if truncated else "false")
    for name, is_prefix in page:
        if is_prefix:
            body += "<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % written(name)
        else:
            size = len(b"content of " + key_bytes(name))
            body += ("<Contents><Key>%s</Key><LastModified>2026-12-16T10:00:00.000Z</LastModified>"
                     "<ETag>&quot;x&quot;</ETag><Size>%d</Size></Contents>" % (written(name), size))
    if encoded:
        body += "<EncodingType>url</EncodingType>"
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult '
            'xmlns="http://s3.amazonaws.com/doc/2006-03-01/">%s</ListBucketResult>' % body).encode(
                "utf-8", "surrogateescape")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        with open(log_file, "a") as log:
            log.write(self.requestline + "\n")
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/locked"):
            return self.answer(403, DENIED)
        for bucket in ("old", "strict"):
            if url.path in ("/%s/" % bucket, "/" + bucket) and url.query:
                query = urllib.parse.parse_qs(url.query, keep_blank_values=True, errors="surrogateescape")
                if bucket == "strict" and "list-type" in query:
                    return self.answer(400, b'<?xml version="1.0" encoding="UTF-8"?>\n'
                                            b'<Error><Code>InvalidArgument</Code></Error>')
                return self.answer(200, listing(bucket, query))
            if url.path.startswith("/%s/" % bucket):
                key = urllib.parse.unquote_to_bytes(url.path[len(bucket) + 2:])
                if key in [key_bytes(k) for k in OLD_KEYS]:
                    return self.answer(200, b"content of " + key, "application/octet-stream")
        return self.answer(404, b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NoSuchKey</Code></Error>')

    do_HEAD = do_GET

    def do_PROPFIND(self):
        self.answer(405, b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>MethodNotAllowed</Code></Error>')


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
