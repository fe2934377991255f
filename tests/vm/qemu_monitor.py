"""QEMU's human monitor on a Unix socket: one command, its answer."""

import socket


def monitor_command(path, command):
    """Sends one command and returns what QEMU printed before its next prompt."""
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(str(path))
        s.settimeout(10)
        reply = b""
        while not reply.endswith(b"(qemu) "):
            reply += s.recv(4096)
        s.sendall(command.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"(qemu) "):
            reply += s.recv(4096)
        return reply.decode(errors="replace")
