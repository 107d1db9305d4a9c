"""pyftpdlib over a folder on 127.0.0.1, on a port the system picks, printed as "port N".

usage: ftp_server.py ROOT [--user NAME PASSWORD] [--tls CERT KEY]
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    args = sys.argv[1:]
    root = args.pop(0)
    authorizer = DummyAuthorizer()
    handler = FTPHandler
    while args:
        option = args.pop(0)
        if option == "--user":
            authorizer.add_user(args.pop(0), args.pop(0), root, perm="elr")
        elif option == "--tls":
            from pyftpdlib.handlers import TLS_FTPHandler
            handler = TLS_FTPHandler
            handler.certfile = args.pop(0)
            handler.keyfile = args.pop(0)
            handler.tls_control_required = False
            handler.tls_data_required = False
    if not authorizer.user_table:
        authorizer.add_anonymous(root)
    handler.authorizer = authorizer
    handler.banner = "pyftpdlib ready"
    # Names are bytes on the disk: sent and read as they are, not with '?' for bytes that are not UTF-8.
    handler.encoding = "utf-8"
    handler.unicode_errors = "surrogateescape"
    server = FTPServer(("127.0.0.1", 0), handler)
    print("port %d" % server.address[1], flush=True)
    server.serve_forever()


main()
