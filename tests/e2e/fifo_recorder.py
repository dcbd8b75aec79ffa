#!/usr/bin/env python3
# Copies every byte a sink writes into its FIFO (argument 1) into a file (argument 2), from the
# sink's first frame on. The pipe is enlarged to 1 MB (2.7 s of float stereo at 48 kHz); if it
# ever came near to full, <file>.lost says so, since the sink would then have dropped sound that
# the recording cannot show.
import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY)  # waits for the sink to open its end
capacity = fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 1 << 20)
out = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
warned = False
while True:
    queued = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
    if queued > capacity - 8192 and not warned:
        with open(sys.argv[2] + ".lost", "w") as f:
            f.write(f"{queued} of {capacity} bytes waited in the pipe\n")
        warned = True
    data = os.read(fd, 1 << 20)
    if not data:
        break
    os.write(out, data)
