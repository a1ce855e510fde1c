#!/usr/bin/env python3
"""Servers on 127.0.0.1 that behave as small or broken real ones do, for bench/hard_servers.sh.

Usage: hard_servers.py MODE ROOT PORT_FILE
  drop      a full accept queue: connection attempts get no answer at all
  silent    accepts and reads every request, never answers
  prefork   2 workers, each serving one kept-alive connection until it has been idle 5 s
            (Apache's prefork default); a third connection waits in the accept queue
  limit2    any number of connections, but 503 to every request beyond 2 open connections
  endless   503 whose body never ends
  trickle   200 and the file at 40 bytes a second
Files come from ROOT (request path = file under ROOT). Writes the port to PORT_FILE once
listening, then runs until killed.
"""
import os
import socket
import sys
import threading
import time

MODE, ROOT, PORT_FILE = sys.argv[1:4]
IDLE = 5.0

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(0 if MODE == "drop" else 128)
port = listener.getsockname()[1]
fillers = []
if MODE == "drop":
    # The queue holds one connection that is never accepted; the system drops the rest.
    filler = socket.create_connection(("127.0.0.1", port))
    fillers.append(filler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(port))
os.rename(PORT_FILE + ".tmp", PORT_FILE)

open_lock = threading.Lock()
open_now = 0


def read_request(conn, buf):
    while b"\r\n\r\n" not in buf:
        conn.settimeout(IDLE)
        try:
            piece = conn.recv(65536)
        except (socket.timeout, OSError):
            return None, b""
        if not piece:
            return None, b""
        buf += piece
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def reply(conn, status, body):
    conn.sendall(b"HTTP/1.1 %d Status\r\nContent-Length: %d\r\n\r\n" % (status, len(body)) + body)


def file_for(head):
    path = head.split(" ", 2)[1].split("?", 1)[0].lstrip("/")
    full = os.path.realpath(os.path.join(ROOT, path))
    if not full.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(full):
        return None
    with open(full, "rb") as f:
        return f.read()


def serve_connection(conn):
    global open_now
    with open_lock:
        open_now += 1
    try:
        buf = b""
        while True:
            head, buf = read_request(conn, buf)
            if head is None:
                return
            if MODE == "silent":
                time.sleep(3600)
                return
            if MODE == "endless":
                conn.sendall(b"HTTP/1.1 503 Busy\r\nContent-Length: 100000000000\r\n\r\n")
                piece = b"e" * 16384
                while True:
                    conn.sendall(piece)
            if MODE == "limit2" and open_now > 2:
                reply(conn, 503, b"busy")
                continue
            body = file_for(head)
            if body is None:
                reply(conn, 404, b"missing")
                continue
            if MODE == "trickle":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
                for i in range(0, len(body), 40):
                    conn.sendall(body[i:i + 40])
                    time.sleep(1)
                continue
            reply(conn, 200, body)
    except OSError:
        pass
    finally:
        with open_lock:
            open_now -= 1
        conn.close()


def accept_forever():
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if MODE == "prefork":
            serve_connection(conn)  # this worker serves nothing else meanwhile
        else:
            threading.Thread(target=serve_connection, args=(conn,), daemon=True).start()


if MODE == "drop":
    while True:
        time.sleep(3600)
workers = 2 if MODE == "prefork" else 1
for _ in range(workers):
    threading.Thread(target=accept_forever, daemon=True).start()
while True:
    time.sleep(3600)
