"""Runs a command under valgrind memcheck and fails it (exit 99, the report on stderr) when the
report of the process itself is not empty; otherwise answers the command's own exit status.

valgrind's own --error-exitcode cannot be used: a command a Rexx program runs is started by a
fork of the interpreter, and that child, still under valgrind until it execs, makes its own leak
check at its _exit. There every block that only another thread of the interpreter refers to
(the helper thread's interpreter instance, for one) looks lost, and the child's exit status,
which the program sees as RC, would become 99. Children write nothing (--child-silent-after-fork)
and exit with their own status; the report of the process under test is read from its log.

Signals that halt a Rexx program are passed on to it, so that a test may interrupt the program
through this wrapper as it would the interpreter itself.
"""

import os
import signal
import subprocess
import sys
import tempfile


def main(argv):
    fd, log = tempfile.mkstemp(prefix="memcheck-", suffix=".log")
    os.close(fd)
    try:
        proc = subprocess.Popen(["valgrind", f"--log-file={log}"] + argv)

        def forward(signum, _frame):
            proc.send_signal(signum)

        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, forward)
        status = proc.wait()
        with open(log, encoding="utf-8", errors="replace") as f:
            report = f.read()
    finally:
        os.unlink(log)
    if report.strip():
        sys.stderr.write(report)
        return 99
    # A program ended by a signal ends its wrapper the same way, as its parent would see it.
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
