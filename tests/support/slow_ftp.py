"""An FTP server that lists its one folder a byte a second: a listing that trickles.

Anonymous, no MLSD (its FEAT names nothing), passive mode only. Prints "port N".
"""
import socket
import threading
import time


def serve(control):
    data_listener = None
    reader = control.makefile("rb")

    def reply(text):
        control.sendall((text + "\r\n").encode())

    reply("220 slow ftp")
    for line in reader:
        command = line.decode("latin-1").strip()
        verb = command.split(" ")[0].upper()
        if verb == "USER":
            reply("331 any password")
        elif verb == "PASS":
            reply("230 logged in")
        elif verb == "PWD":
            reply('257 "/" is the current directory')
        elif verb == "FEAT":
            reply("211-Features:")
            reply("211 End")
        elif verb in ("TYPE", "CWD"):
            reply("200 ok" if verb == "TYPE" else "250 ok")
        elif verb == "EPSV":
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            reply("229 Entering Extended Passive Mode (|||%d|)" % data_listener.getsockname()[1])
        elif verb in ("LIST", "NLST") and data_listener is not None:
            reply("150 here it comes, slowly")
            data, _ = data_listener.accept()
            try:
                for byte in b"-rw-r--r--   1 ftp ftp 10 Jan 01 00:00 a.txt\r\n" * 100:
                    data.sendall(bytes([byte]))
                    time.sleep(1)
            except OSError:
                pass
            data.close()
            return
        elif verb == "QUIT":
            reply("221 bye")
            return
        else:
            reply("502 not here")


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        control, _ = listener.accept()
        threading.Thread(target=serve, args=(control,), daemon=True).start()


main()
