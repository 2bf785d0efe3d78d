"""Labels of the program as handlers, as Regina's RexxCallBack finds them.

Labels inside a DO, SELECT or IF group must never reach RexxCallBack: Regina answers "not
found" for them, but releases a string twice on the way, and the program crashes a few clauses
later. The package finds such labels by reading the running program's source; these programs
give it sources that are hard to read, or none it can trust.
"""

import os
import subprocess
import time

import pytest

from conftest import LABELS, PROLOGUE, EPILOGUE, regina_command, rexx_string

pytestmark = pytest.mark.regina_only(LABELS)

# Parses with the label L as start handler, then works the interpreter's memory: after a call
# of a grouped label through RexxCallBack the string work crashes.
GROUPED_USER = """
calls = 0
do k = 1 to 20
  p = ExpatParserCreate()
  call ExpatSetElementHandler p, 'L', , 'internal'
  r = ExpatParse(p, '<a><b/></a>', 0)
  call ExpatParserFree p
  s.k = copies('x', k) || k
end
t = ''
do k = 1 to 20; t = t || s.k; end
say 'parse' r 'calls' calls 'alive' length(t)
"""
WORKED = sum(k + len(str(k)) for k in range(1, 21))
ALIVE = f"parse 0 calls 0 alive {WORKED}"
LABEL_NOT_FOUND = 'Quillmark (Error -16): rexx interpreter error (StartElement handler "L")'


def grouped_label(opening, closing="end"):
    return f"""exit
{opening}
L: procedure
  say 'never' arg(2)
  return
{closing}
"""


# The label stands in a group whose DO follows THEN or ELSE on a continued line; the file's
# lines end in LF, or in CR LF as files written on Windows do.
@pytest.mark.parametrize("line_end", [pytest.param("\n", id="lf"), pytest.param("\r\n", id="crlf")])
@pytest.mark.parametrize("opening,closing", [
    pytest.param("if 1 then do", "end", id="plain"),
    pytest.param("if 1 then,\n  do", "end", id="then"),
    pytest.param("if 0 then nop\nelse,\n  do", "end", id="else"),
    pytest.param("if 1 then /* c */ ,\n  do", "end", id="then-comment"),
    pytest.param("if 1 = 1 ,\n  & 2 = 2 then do", "end", id="condition"),
    # the missed DO's END closes the outer group in the scan: L is read as outside it
    pytest.param("do 1\n  if 1 then,\n    do\n    end", "end",
                 id="after-inner-group"),
])
def test_label_in_a_group_opened_on_a_continued_line(rexx, opening, closing, line_end):
    run = rexx(GROUPED_USER + grouped_label(opening, closing), line_end=line_end)
    assert run.returncode == 0, run
    assert run.lines == [ALIVE]
    assert set(run.errors) == {LABEL_NOT_FOUND}


# When the source cannot be read, or changed after the program started, nothing tells where the
# label stands: the package asks for no label then, and says why. A file replaced by one with an
# older or a future modification time has changed all the same: in the replacement L stands
# outside any group, where RexxCallBack would be asked for the grouped L of the running program.
REPLACE_WITH = {  # commands, as Rexx expressions of the program's path `me`
    "mv-older": """"sed 's/^if 1 then do$/nop/'" me "> new.rexx; touch -d '-1 day' new.rexx;""" +
                """ mv new.rexx" me""",
    "cp-p-older": """"sed 's/^if 1 then do$/nop/'" me "> new.rexx; touch -d '-1 day' new.rexx;""" +
                  """ cp -p new.rexx" me""",
    "touch-future": """"sed -i 's/^if 1 then do$/nop/'" me "; touch -d '+1 hour'" me""",
}
CANNOT_BE_READ = LABEL_NOT_FOUND[:-1] + ": the program's source cannot be read)"
CHANGED = LABEL_NOT_FOUND[:-1] + ": the program's source changed after it started)"


@pytest.mark.parametrize("how,reason", [
    pytest.param("deleted", CANNOT_BE_READ, id="deleted"),
    pytest.param("rewritten", CHANGED, id="rewritten"),
    pytest.param("stdin", CANNOT_BE_READ, id="stdin"),
] + [pytest.param(how, CHANGED, id=how) for how in REPLACE_WITH])
def test_label_in_a_group_of_a_program_whose_file_is_gone(rexx, how, reason):
    if how in REPLACE_WITH:
        before = "parse source . . me\naddress system " + REPLACE_WITH[how] + "\n"
    else:
        before = {
            "deleted": "parse source . . me\naddress system 'rm' me\n",
            "rewritten": ("parse source . . me\n"
                          "address system \"sed -i 's/^if 1 then do$/nop/' \" me\n"),
            "stdin": "",
        }[how]
    body = before + GROUPED_USER + grouped_label("if 1 then do")
    if how == "stdin":
        proc = subprocess.run(regina_command("-"), cwd=rexx.folder, env=rexx.env(),
                              input=(PROLOGUE + body + EPILOGUE).encode(), capture_output=True,
                              timeout=300)
        returncode, lines = proc.returncode, proc.stdout.decode().splitlines()
        errors = proc.stderr.decode().splitlines()
    else:
        run = rexx(body)
        returncode, lines, errors = run.returncode, run.lines, run.errors
    assert returncode == 0, (returncode, lines, errors)
    assert lines == [ALIVE]
    assert set(errors) == {reason}


# Parses with the label OnStart; run as a file of its own.
ON_START = PROLOGUE + """
p = ExpatParserCreate()
call ExpatSetElementHandler p, 'OnStart', , 'internal'
say 'parse' ExpatParse(p, '<a><b/></a>', 0)
call ExpatParserFree p
exit
OnStart: say 'start' arg(2); return
"""


def run_file(rexx, *arguments):
    return subprocess.run(regina_command(*arguments), cwd=rexx.folder, env=rexx.env(),
                          capture_output=True, timeout=300)


# A file dated later than now before the program started (unpacked from a machine whose clock
# runs ahead) has not changed while the program runs: its labels are called.
def test_labels_of_a_program_file_dated_in_the_future(rexx):
    program = rexx.write("future.rexx", ON_START)
    later = time.time() + 3600
    os.utime(program, (later, later))
    proc = run_file(rexx, program)
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    assert proc.stdout.decode().splitlines() == ["start a", "start b", "parse 1"]


# A program tokenised with `regina -c` and run with `regina -e` has no source to read.
def test_labels_of_a_tokenised_program(rexx):
    image = rexx.folder / "tokens.tok"
    # Regina's tokeniser writes bytes it never set and leaks what it read: it runs without
    # valgrind and without the leak check of the sanitizers.
    tokenise = regina_command("-c", rexx.write("tokens.rexx", ON_START), image)
    if "regina" in tokenise:
        tokenise = tokenise[tokenise.index("regina"):]
    subprocess.run(tokenise, cwd=rexx.folder, env=rexx.env({"ASAN_OPTIONS": "detect_leaks=0"}),
                   check=True, timeout=300)
    proc = run_file(rexx, "-e", image)
    assert proc.returncode == 0, proc
    assert proc.stdout.decode().splitlines() == ["parse 0"]
    assert proc.stderr.decode().splitlines() == [
        'Quillmark (Error -16): rexx interpreter error (StartElement handler "OnStart": the '
        'program runs from a tokenised image, and labels need its source)']


# Where Regina keeps a label inside a group, and where it does not, in layouts that a reading
# of the source gets wrong unless it follows Regina's grammar and lexer: each grouped layout
# crashed the program when its label was called, each callable one failed needlessly.
COUNT = "calls = calls + 1; return"
GROUPED, CALLABLE = False, True


@pytest.mark.parametrize("layout,callable", [
    # between an IF's condition and its THEN
    pytest.param("if 1\nL: then nop\n", GROUPED, id="before-then"),
    pytest.param("if 1 then nop\nL: " + COUNT + "\n", CALLABLE, id="after-then-branch"),
    # after the statement of a THEN branch, before its ELSE or an outer IF's ELSE
    pytest.param("if 1 then nop\nL: else nop\n", GROUPED, id="before-else"),
    pytest.param("if 1 then if 0 then nop; else nop\nL: else nop\n", GROUPED,
                 id="before-outer-else"),
    pytest.param("if 1 then nop; else nop\nL: " + COUNT + "\n", CALLABLE, id="after-else-branch"),
    pytest.param("if 1 then if 0 then nop; else nop\nL: " + COUNT + "\n", CALLABLE,
                 id="after-nested-ifs"),
    # labels written as strings
    pytest.param("do\n'L': nop\nend\n", GROUPED, id="string-in-do"),
    pytest.param('select\nwhen 0 then nop\notherwise\n"l": nop\nend\n', GROUPED,
                 id="string-in-select"),
    pytest.param("'L': " + COUNT + "\n", CALLABLE, id="string"),
    pytest.param('"l": ' + COUNT + "\n", CALLABLE, id="double-quoted-string"),
    # a -- comment ends at the first byte below a blank
    pytest.param("-- note\tdo\nL: nop\nend\n", GROUPED, id="comment-ended-by-tab"),
    pytest.param("-- note\fdo 1\nL: nop\nend\n", GROUPED,
                 id="comment-ended-by-ff"),
    pytest.param("-- note\vif 1 then do\nL: nop\nend\n", GROUPED, id="comment-ended-by-vt"),
    pytest.param("do; -- note\tend\nL: " + COUNT + "\n", CALLABLE, id="group-closed-after-tab"),
    pytest.param("-- note do\nL: " + COUNT + "\n", CALLABLE, id="comment-to-line-end"),
    # a comment across lines ends no clause; a continuation joins lines
    pytest.param("if 1 /* a\nb */ then do\nL: nop\nend\n", GROUPED, id="comment-across-lines"),
    pytest.param("do\nL ,\n: nop\nend\n", GROUPED, id="label-continued"),
])
def test_label_layouts(rexx, layout, callable):
    run = rexx(GROUPED_USER + "exit\n" + layout)
    assert run.returncode == 0, run
    if callable:
        assert run.lines == [f"parse 1 calls 40 alive {WORKED}"]
        assert run.errors == []
    else:
        assert run.lines == [ALIVE]
        assert set(run.errors) == {LABEL_NOT_FOUND}


# An in-store procedure calls a program file that parses with its own labels.
def test_label_in_a_group_of_a_program_called_by_an_in_store_procedure(rexx):
    rexx.write("parses.rexx", GROUPED_USER + "return\n" + grouped_label("if 1 then do"))
    run = rexx(f"""
p = ExpatParserCreate()
call ExpatSetCommentHandler p, {rexx_string("call 'parses.rexx'")}, , 1
say 'outer' ExpatParse(p, '<a><!--c--></a>', 0)
call ExpatParserFree p
""")
    assert run.returncode == 0, run
    assert run.lines == [ALIVE, "outer 1"]
    assert set(run.errors) == {LABEL_NOT_FOUND}


def test_label_with_a_long_name(rexx):
    # Regina takes labels of this length.
    long = "L" + "x" * 299
    short = long[:255]
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetElementHandler p, '{long}', , 'internal'
say 'parse' ExpatParse(p, '<a/>', 0)
call ExpatParserFree p
call {long} 'handle', 'by call'
exit
{short}: say 'the short one' arg(2); return
{long}: say 'the long one' arg(2); return
""")
    assert lines == ["the long one a", "parse 1", "the long one by call"]
