"""Ctrl-C, kill and hang-up halt a program whose handler never returns, whatever runs the handler.

Each program below starts a handler that loops for ever, after writing the file `started`; the
test then sends the signal and expects what plain Regina does with a program interrupted in a
loop of its own: Error 4 "Program interrupted", for the handler and for the program, and
nothing of the program after the parse runs. A program that traps HALT gets its trap.
"""

import random
import re
import signal
import subprocess
import time

import pytest

from conftest import EPILOGUE, OOREXX, OOREXX_PREFIX, PROLOGUE, regina_command, rexx_string
import wine

pytestmark = pytest.mark.skipif(wine.ENABLED, reason="POSIX signals: Windows raises Ctrl-C on a "
                                "thread of its own, which these tests cannot send under wine")

LOOP = "call lineout 'started', 'x'; call lineout 'started'\ndo forever; nop; end"

# How each handler is set: the setter's arguments after the handle, and any label it needs.
HANDLERS = {
    "in-store": (f"{rexx_string(LOOP)}, , 1", ""),
    "program file": ("'./loop.rexx'", ""),
    # An in-store handler makes the parse run on a helper; the label is handed back to the
    # program's own thread. ooRexx calls a routine of that name, on the program's thread.
    "label beside in-store": ("'Loop', , 'internal'",
                              ("::routine Loop\n" if OOREXX else "Loop:\n") + LOOP + "\n"),
}


def halted_here(err, program):
    """Whether the interpreter's report of error 4 names this program file as the place."""
    if OOREXX:
        return re.search(rf"Error 4 running \S*/{re.escape(program)} line \d+:  Program "
                         "interrupted", err) is not None
    return f'{program}", line' in err and "Program interrupted" in err


def start(rexx, handler, trap=False):
    setter, labels = HANDLERS[handler]
    rexx.write("loop.rexx", LOOP + "\n")
    body = (("signal on halt\n" if trap else "")
            + "p = ExpatParserCreate()\n"
            + f"call ExpatSetElementHandler p, {setter}\n"
            + f"call ExpatSetCommentHandler p, {rexx_string('nop')}, , 1\n"
            + "r = ExpatParse(p, '<a/>', 0)\n"
            + "say 'after the parse' r\n"
            + "exit 0\n"
            + "halt:\n  say 'trapped' condition('C')\n  exit 3\n")
    program = rexx.write("main.rexx", PROLOGUE + body + EPILOGUE + labels)
    proc = subprocess.Popen(regina_command(program), cwd=rexx.folder, env=rexx.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    marker = rexx.folder / "started"
    for _ in range(1200):
        if marker.exists() or proc.poll() is not None:
            break
        time.sleep(0.05)
    assert marker.exists(), proc.communicate(timeout=60)
    time.sleep(0.2)  # into the loop
    return proc


def plain_halt_status(rexx, sig):
    """What the interpreter exits with when the signal stops a loop of the program's own."""
    program = rexx.write("plain.rexx", LOOP + "\n")
    interpreter = str(OOREXX_PREFIX / "bin" / "rexx") if OOREXX else "regina"
    proc = subprocess.Popen([interpreter, str(program)], cwd=rexx.folder, env=rexx.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    while not (rexx.folder / "started").exists():
        time.sleep(0.05)
    time.sleep(0.2)
    proc.send_signal(sig)
    proc.communicate(timeout=60)
    (rexx.folder / "started").unlink()
    return proc.returncode


@pytest.mark.parametrize("handler", list(HANDLERS))
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_signal_halts_the_handler_and_the_program(rexx, handler, sig):
    status = plain_halt_status(rexx, sig)
    proc = start(rexx, handler)
    proc.send_signal(sig)
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail(f"{handler}: the program went on after {sig.name}")
    err = err.decode("latin-1")
    assert proc.returncode == status, err
    assert b"after the parse" not in out
    # The program itself halted (its error names its own file), not only the handler.
    assert halted_here(err, "main.rexx"), err


@pytest.mark.parametrize("handler", list(HANDLERS))
def test_the_programs_halt_trap_runs(rexx, handler):
    proc = start(rexx, handler, trap=True)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 3, err
    assert out.decode().splitlines() == ["trapped HALT"], err


def test_a_signal_while_expat_runs_halts_the_next_handler_and_the_program(rexx):
    # Most of the time goes to Expat and the package on the helper, between short handlers:
    # the signal waits there until the program passes it on.
    body = (f"p = ExpatParserCreate()\n"
            f"call ExpatSetElementHandler p, {rexx_string('nop')}, , 1\n"
            "call ExpatParse p, '<doc>', 1\n"
            "piece = copies('<e/>', 50000)\n"
            "call lineout 'started', 'x'; call lineout 'started'\n"
            "do forever\n  if \\ExpatParse(p, piece, 1) then leave\nend\n"
            "say 'after the parse'\n")
    program = rexx.write("main.rexx", PROLOGUE + body + EPILOGUE)
    interpreter = str(OOREXX_PREFIX / "bin" / "rexx") if OOREXX else "regina"
    proc = subprocess.Popen([interpreter, str(program)], cwd=rexx.folder, env=rexx.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    while not (rexx.folder / "started").exists():
        assert proc.poll() is None, proc.communicate()
        time.sleep(0.05)
    time.sleep(0.3)
    proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail("the program went on after SIGINT")
    assert b"after the parse" not in out
    assert b"Program interrupted" in err, err


# Short handlers of each kind, set for every element: a signal may come at any point of the
# package's or the interpreter's work between two of them.
SHORT_HANDLERS = {
    "in-store": (f"{rexx_string('nop')}, , 1", ""),
    "program file": ("'./nothing.rexx'", ""),
    "label": ("'Nothing', , 'internal'",
              ("::routine Nothing\n" if OOREXX else "Nothing:\n") + "return\n"),
}


@pytest.mark.parametrize("handler", list(SHORT_HANDLERS))
def test_every_signal_between_short_handlers_reaches_the_programs_halt_trap(rexx, handler):
    # Each signal must end in the program's HALT trap, wherever it lands: a halt lost, or one
    # that came while ooRexx was setting up a handler's instance, once ended the program
    # silently (exit status 0, no trap, no message).
    setter, labels = SHORT_HANDLERS[handler]
    rexx.write("nothing.rexx", "return\n")
    body = ("p = ''\n"
            "signal on halt\n"
            "call lineout 'started', 'x'; call lineout 'started'\n"
            "again:\n"
            "p = ExpatParserCreate()\n"
            f"call ExpatSetElementHandler p, {setter}\n"
            "call ExpatParse p, '<doc>', 1\n"
            "piece = copies('<e/>', 5000)\n"
            "do forever\n  if \\ExpatParse(p, piece, 1) then leave\nend\n"
            "say 'after the parse'\n"
            "exit 0\n"
            "halt:\n"
            "if p \\== '' then call ExpatParserFree p\n"
            "p = ''\n"
            "if stream('stop', 'c', 'query exists') \\= '' then exit 0\n"
            "signal on halt\n"
            "call lineout 'halts', condition('C'); call lineout 'halts'\n"
            "signal again\n")
    program = rexx.write("main.rexx", PROLOGUE + body + EPILOGUE + labels)
    proc = subprocess.Popen(regina_command(program), cwd=rexx.folder, env=rexx.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    halts = rexx.folder / "halts"

    def wait_for(condition):
        deadline = time.monotonic() + 120
        while not condition():
            if proc.poll() is not None:
                out, err = proc.communicate()
                pytest.fail(f"the program ended (status {proc.returncode}) after "
                            f"{len(trapped())} trapped halts: {out!r} {err[-600:]!r}")
            assert time.monotonic() < deadline, "no answer to the signal"
            time.sleep(0.01)

    def trapped():
        return halts.read_text().split() if halts.exists() else []

    wait_for((rexx.folder / "started").exists)
    gaps = random.Random(7)
    for sent in range(1, 31):
        time.sleep(gaps.uniform(0, 0.05))
        proc.send_signal(signal.SIGINT)
        wait_for(lambda: len(trapped()) == sent)
    # The last halt ends the program (a kill would not reach it through valgrind's wrapper).
    rexx.write("stop", "")
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert b"after the parse" not in out
    assert trapped() == ["HALT"] * 30
