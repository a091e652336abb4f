#!/usr/bin/env python3
"""test_guard.py PROGRAM [ARG...]: runs a test program and fails it when it leaves something behind.

The program gets a /tmp of its own: a fresh tmpfs in a mount namespace of its own when this runs
as root (the program's hard-coded /tmp paths and its children's, those of other users included,
land there), else a fresh folder that TMPDIR names. A checkout or a build under /tmp stays visible
in the private /tmp: the entries of the real /tmp that hold this file's checkout, the working
folder and the program are mounted back at their places, and are neither checked nor removed. As
root it gets a /dev/shm of its own too, which goes with it unchecked (libfaketime leaves its
semaphores there whenever a process under it runs another program in its place). This process is
the child subreaper of everything the program starts, so a process that outlives its parent is
re-parented here, not to init.

When the program has ended, every process it left running (still there after a grace of
JVO_GUARD_GRACE_SECONDS, 3 unless set) and every entry left in its /tmp are named on stderr, the
processes are killed and the entries removed, and the exit status is 1 unless the program failed
by itself. Killed outright (a CTest
time-out kills the whole process tree), nothing is left either: the processes are all
descendants, and the tmpfs goes with the last process of its namespace.

The folders that programs share between all runs of a user may stay when they are empty: the
X server's (.X11-unix, .ICE-unix, .XIM-unix, .font-unix), the Java runtime's (hsperfdata_USER)
and Qt's runtime folder where XDG_RUNTIME_DIR is not set (runtime-USER).
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_BIND, MS_REC, MS_PRIVATE = 0x2, 0x4, 0x1000, 0x4000, 0x40000
SHARED_FOLDERS = {".X11-unix", ".ICE-unix", ".XIM-unix", ".font-unix"}
GRACE_SECONDS = float(os.environ.get("JVO_GUARD_GRACE_SECONDS", "3"))

libc = ctypes.CDLL(None, use_errno=True)


def kept_entries():
    """The entries of /tmp that hold what the program needs of the real /tmp: this file's checkout,
    the working folder and the program itself (a checkout or a build under /tmp)."""
    checkout = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    program = shutil.which(sys.argv[1]) or sys.argv[1]
    kept = set()
    for path in (checkout, os.getcwd(), program):
        # As named and as resolved: /tmp/x may be a link, or the link to a folder under /tmp.
        for form in (os.path.abspath(path), os.path.realpath(path)):
            relative = os.path.relpath(form, "/tmp")
            if relative != "." and not relative.startswith(".."):
                kept.add(relative.split(os.sep)[0])
    return sorted(kept)


def mount_back(opened):
    """Mounts entries of the real /tmp, opened before the tmpfs hid them, back at their places."""
    for name, fd in opened:
        place = os.path.join("/tmp", name)
        if os.path.isdir("/proc/self/fd/%d" % fd):
            os.mkdir(place)
        else:
            os.close(os.open(place, os.O_CREAT | os.O_WRONLY, 0o600))
        if libc.mount(b"/proc/self/fd/%d" % fd, place.encode(), None, MS_BIND | MS_REC, None) != 0:
            sys.exit("test_guard: cannot mount %s back into the private /tmp: %s"
                     % (place, os.strerror(ctypes.get_errno())))
        os.close(fd)


def private_tmp(kept):
    """A /tmp of this process's own; returns the folder to check (None: the tmpfs on /tmp)."""
    if os.geteuid() == 0 and libc.unshare(CLONE_NEWNS) == 0:
        opened = [(name, os.open(os.path.join("/tmp", name), os.O_PATH)) for name in kept]
        if (libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) == 0
                and libc.mount(b"tmpfs", b"/tmp", b"tmpfs", MS_NOSUID | MS_NODEV, b"mode=1777") == 0):
            mount_back(opened)
            os.environ["TMPDIR"] = "/tmp"
            if os.path.isdir("/dev/shm"):
                libc.mount(b"tmpfs", b"/dev/shm", b"tmpfs", MS_NOSUID | MS_NODEV, b"mode=1777")
            return None
        sys.exit("test_guard: cannot mount a private /tmp: %s" % os.strerror(ctypes.get_errno()))
    folder = tempfile.mkdtemp(prefix="jvo-guard-")
    os.environ["TMPDIR"] = folder
    return folder


def children():
    """{pid: (state, command line)} of this process's children."""
    me, found = os.getpid(), {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != me:
                continue
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            found[int(name)] = (fields[0], command)
        except (OSError, IndexError, ValueError):
            pass  # gone meanwhile
    return found


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def running():
    reap()
    return {pid: c for pid, (state, c) in children().items() if state != "Z"}


def leftover_processes():
    """The processes still running after the grace, each killed with its own children."""
    deadline = time.monotonic() + GRACE_SECONDS
    left = running()
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = running()
    for pid in left:
        for target in (-pid, pid):  # its process group, then itself
            try:
                os.kill(target, signal.SIGKILL)
            except OSError:
                pass
    # What they started is re-parented here in turn.
    for _ in range(100):
        rest = running()
        if not rest:
            break
        for pid in rest:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.02)
    reap()
    return left


def leftover_entries(root, kept):
    """What is left in root but the kept entries, each entry removed."""
    left = []
    for name in sorted(os.listdir(root)):
        if name in kept:
            continue
        path = os.path.join(root, name)
        folder = os.path.isdir(path) and not os.path.islink(path)
        try:
            entries = sorted(os.listdir(path)) if folder else []
        except OSError:
            entries = ["?"]
        if folder and not entries and (name in SHARED_FOLDERS or name.startswith(("hsperfdata_", "runtime-"))):
            continue
        if folder:
            shown = entries[:5] + (["..."] if len(entries) > 5 else [])
            path += " (%d entries: %s)" % (len(entries), ", ".join(shown)) if entries else " (an empty folder)"
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
        else:
            os.unlink(path)
        left.append(path)
    return left


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("test_guard: cannot become the subreaper: %s" % os.strerror(ctypes.get_errno()))
    kept = kept_entries()
    folder = private_tmp(kept)
    # A Ctrl-C reaches the program (same process group); this process waits for its end.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    program = subprocess.Popen(sys.argv[1:], restore_signals=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    # Orphans are reaped meanwhile, as init would.
    while True:
        pid, wait_status = os.wait()
        if pid == program.pid:
            status = os.waitstatus_to_exitcode(wait_status)
            break
    processes = leftover_processes()
    entries = leftover_entries(folder or "/tmp", kept if folder is None else ())
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
    name = " ".join([os.path.basename(sys.argv[1])] + sys.argv[2:3])
    for pid, command in sorted(processes.items()):
        print("test_guard: %s left a process running: %d %s" % (name, pid, command), file=sys.stderr)
    for entry in entries:
        print("test_guard: %s left in its temporary folder: %s" % (name, entry), file=sys.stderr)
    if status < 0:
        status = 128 - status
    sys.exit(status or (1 if processes or entries else 0))


if __name__ == "__main__":
    main()
