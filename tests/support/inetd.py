#!/usr/bin/env python3
"""A small inetd for servers that serve one connection on their stdin and
stdout (micro_httpd): listens on 127.0.0.1, a port the system picks, prints
"port N" once it listens, and runs the command given as its arguments for
each connection it accepts."""
import signal
import socket
import subprocess
import sys

signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # no zombies: nobody waits for them
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
print("port", listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    subprocess.Popen(sys.argv[1:], stdin=connection.fileno(), stdout=connection.fileno(), close_fds=True)
    connection.close()
