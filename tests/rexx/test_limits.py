"""Under an address-space limit, nested handlers that need new helper threads fail cleanly.

Each level of in-store handler that parses again needs a helper thread with an interpreter
instance of its own. Where the limit leaves too little for the next one, that handler fails
with the line for an interpreter that could not be started, and every level above goes on:
no crash inside the interpreter's set-up, and no level waiting for ever for a thread that died.
"""

import subprocess

import pytest

from conftest import EPILOGUE, PROLOGUE, SANITIZED, VALGRIND, regina_command, rexx_string
import wine

pytestmark = [
    pytest.mark.skipif(VALGRIND or SANITIZED or wine.ENABLED,
                       reason="the limit is on the process's address space, which "
                       "valgrind, the sanitizers and wine take for themselves"),
    pytest.mark.regina_only("the helper threads Regina's programs of their own run on, which "
                            "ooRexx does not need (its nested programs run on the caller's thread)"),
]

# A handler that counts its level and parses again with itself, until the package's nesting
# bound or the limit stops it.
LEVEL = ("d = value('QM_DEPTH', , 'ENVIRONMENT') + 1; call value 'QM_DEPTH', d, 'ENVIRONMENT'\n"
         "p = ExpatParserCreate()\n"
         "call ExpatSetElementHandler p, value('QM_SOURCE', , 'ENVIRONMENT'), , 1\n"
         "r = ExpatParse(p, '<x/>', 0)\n"
         "call ExpatParserFree p")

BODY = f"""src = {rexx_string(LEVEL)}
call value 'QM_SOURCE', src, 'ENVIRONMENT'
call value 'QM_DEPTH', 0, 'ENVIRONMENT'
p = ExpatParserCreate()
call ExpatSetElementHandler p, 'Top', , 'internal'
say 'parsed' ExpatParse(p, '<x/>', 0)
say 'levels' value('QM_DEPTH', , 'ENVIRONMENT')
exit 0
Top:
  q = ExpatParserCreate()
  call ExpatSetElementHandler q, src, , 1
  call ExpatParse q, '<x/>', 0
  call ExpatParserFree q
  return
"""

NOT_STARTED = "can't find/load Interpreter (StartElement handler, in-store)"


@pytest.mark.parametrize("limit_mb", [*range(70, 151, 2), *range(160, 301, 10)])
def test_nested_helpers_under_a_memory_limit_fail_cleanly(rexx, limit_mb):
    program = rexx.write("main.rexx", PROLOGUE + BODY + EPILOGUE)
    command = " ".join(regina_command(program))
    proc = subprocess.run(["bash", "-c", f"ulimit -v {limit_mb * 1024}; exec {command}"],
                          cwd=rexx.folder, env=rexx.env(), capture_output=True, timeout=60)
    out = proc.stdout.decode("latin-1").splitlines()
    err = proc.stderr.decode("latin-1")
    assert proc.returncode == 0, err
    assert out[0] == "parsed 1" and out[1].startswith("levels "), (out, err)
    # The deepest level that could not get its helper says so; the interpreter's own report of
    # exhausted memory inside a level that did start is a clean failure too.
    assert NOT_STARTED in err or "Failure during initialization" in err, err
