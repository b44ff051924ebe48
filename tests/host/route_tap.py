"""A tap on one TCP leg: accepts on 127.0.0.1:LISTEN, connects each client to
127.0.0.1:TARGET and passes the bytes both ways, appending every byte it
passes to CAPTURE.  Usage: route_tap.py LISTEN TARGET CAPTURE"""
import socket
import sys
import threading

listen_port, target_port, capture_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
capture = open(capture_path, "ab", buffering=0)
lock = threading.Lock()


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            with lock:
                capture.write(data)
            sink.sendall(data)
    except OSError:
        pass
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client):
    upstream = socket.create_connection(("127.0.0.1", target_port))
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen_port))
server.listen(16)
while True:
    connection, _ = server.accept()
    serve(connection)
