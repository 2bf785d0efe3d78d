"""What only ooRexx has: loading through the package table, routines and objects as handlers,
and the faults the first ooRexx runs showed (pool names, omitted arguments at the end, handler
program names, errors in handlers). Run with QUILLMARK_INTERPRETER=oorexx (tests/oorexx_suite.sh)."""

import shutil
import subprocess

import pytest

import conftest

pytestmark = pytest.mark.skipif(not conftest.OOREXX, reason="ooRexx only: QUILLMARK_INTERPRETER=oorexx")

REQUIRES = "::requires 'quillmark' LIBRARY\n"


def run(rexx, body, directives="", **kw):
    """Runs body with the directives (::ROUTINEs, ::CLASSes) after the program's own code."""
    rexx.routines.append(directives)
    return rexx(body, **kw)


def ok(rexx, body, directives="", **kw):
    result = run(rexx, body, directives, **kw)
    assert result.returncode == 0 and result.errors == [], result
    return result.lines


# Both ways of loading put the functions in the caller's package: no call after the loading
# goes to ooRexx's rxapi daemon (a function found through RxFuncAdd costs a round trip on each).
@pytest.mark.parametrize("prologue, directives", [
    ("", REQUIRES),
    (conftest.PROLOGUE, ""),
])
def test_calls_stay_in_the_process(rexx, prologue, directives):
    if not shutil.which("strace"):
        pytest.skip("needs strace")
    # The daemon is started first, outside strace, which would follow it and wait for its end.
    assert rexx("say 'up'", prologue="").lines == ["up"]
    body = """p = ExpatParserCreate()
do i = 1 to 500; n = ExpatGetCurrentLineNumber(p); end
call ExpatParserFree p
say 'done' n
"""
    rexx.routines.append(directives)
    rexx.count += 1
    program = rexx.write("calls.rexx", prologue + body + "exit 0\n" + "".join(rexx.routines))
    trace = rexx.folder / "trace"
    proc = subprocess.run(["strace", "-f", "-qq", "-e", "trace=sendto,sendmsg", "-o", str(trace)]
                          + conftest.oorexx_command(program), cwd=rexx.folder, env=rexx.env(),
                          capture_output=True, timeout=300)
    assert proc.returncode == 0 and proc.stdout.decode().split() == ["done", "1"], proc
    sends = [line for line in trace.read_text().splitlines() if "send" in line]
    assert len(sends) < 50, sends


HANDLERS = """
::routine OnStart
  use arg p, name
  say 'routine' name arg()
::routine WithState
  use arg state, p, name
  state~names = state~names name
  return ''
::routine StemState
  use arg st., p, name
  st.0 = st.0 + 1
::class Watcher
::attribute seen
::method init
  self~seen = 0
::method comment
  self~seen = self~seen + 1
  say 'method comment' arg(2)
::method call
  say 'call' arg(2) arg(3)
"""


def test_routines_and_objects_as_handlers(rexx):
    lines = ok(rexx, """state = .directory~new; state~names = ''
st.0 = 0
w = .Watcher~new
p = ExpatParserCreate()
call ExpatSetElementHandler p, 'OnStart', , 'internal'
call ExpatParse p, '<a><b/></a>', 0
call ExpatParserFree p
p = ExpatParserCreate()
call ExpatSetElementHandler p, .context~package~findRoutine('WithState'), state, , 'StemState', st., 'internal'
call ExpatSetCommentHandler p, w, 'comment'
call ExpatSetProcessingInstructionHandler p, w
call ExpatParse p, '<a><!--x--><b/><?go now?><!--y--></a>', 0
call ExpatParserFree p
say 'state' state~names 'ends' st.0 'comments' w~seen
""", REQUIRES + HANDLERS, prologue="")
    assert lines == ["routine a 2", "routine b 2", "method comment x", "call go now",
                     "method comment y", "state  a b ends 2 comments 2"]


# Omitted values keep their places; the ones at the end are no arguments at all, as with
# Regina (ooRexx counts omitted arguments at the end in ARG()).
def test_omitted_values_at_the_end(rexx):
    rexx.write("notation.rexx", "say 'file' arg() arg(3, 'E') arg(4)\n")
    lines = ok(rexx, """p = ExpatParserCreate()
call ExpatSetNotationDeclHandler p, 'OnNotation', , 'internal'
call ExpatParse p, '<!DOCTYPE a [<!NOTATION gif SYSTEM "viewer">]><a/>', 0
call ExpatParserFree p
p = ExpatParserCreate()
call ExpatSetNotationDeclHandler p, './notation.rexx'
call ExpatParse p, '<!DOCTYPE a [<!NOTATION gif SYSTEM "viewer">]><a/>', 0
call ExpatParserFree p
p = ExpatParserCreate()
call ExpatSetNotationDeclHandler p, "say 'in-store' arg()", , 1
call ExpatParse p, '<!DOCTYPE a [<!NOTATION gif SYSTEM "viewer">]><a/>', 0
call ExpatParserFree p
""", "::routine OnNotation\n  say 'routine' arg() arg(3, 'E') arg(4)\n")
    assert lines == ["routine 4 0 viewer", "file 4 0 viewer", "in-store 4"]


# A handler that raises an error stops the parse where its event is, with ooRexx's own lines and
# the package's; the condition stays there: the program goes on, and a trap it sets later is
# not sprung by it.
def test_an_error_in_a_routine_stops_the_parse(rexx):
    result = run(rexx, """p = ExpatParserCreate()
call ExpatSetElementHandler p, 'Bad', , 'internal'
say 'parse' ExpatParse(p, '<a>' || '0a'x || '<b/><c/></a>', 0)
say 'error' ExpatGetErrorCode(p) 'line' ExpatGetCurrentLineNumber(p)
call ExpatParserFree p
signal on syntax name Leaked
x = 2 + 2
say 'goes on' x
exit 0
Leaked: say 'leaked'; exit 1
""", "::routine Bad\n  if arg(2) == 'b' then say 1 + 'x'\n")
    assert result.returncode == 0, result
    assert result.lines == ["parse 0", "error 35 line 2", "goes on 4"]
    assert result.errors[-1] == 'Quillmark (Error -41): rexx interpreter error (StartElement handler "Bad")'
    assert result.errors[-2] == 'Error 41.1:  Nonnumeric value ("x") used in arithmetic operation.'


@pytest.mark.parametrize("body, reason", [
    # A label is not a routine: the line says what ooRexx calls instead.
    ("""call ExpatSetElementHandler p, 'OnLabel', , 'internal'
say ExpatParse(p, '<a/>', 0)
exit
OnLabel: say 'never'; return
""", ": no ::ROUTINE of that name (ooRexx calls routines, not labels)"),
])
def test_a_label_is_not_called(rexx, body, reason):
    result = run(rexx, "p = ExpatParserCreate()\n" + body)
    assert result.lines == ["0"], result
    assert result.errors == [
        'Quillmark (Error -16): rexx interpreter error (StartElement handler "OnLabel"' + reason + ')']


# ooRexx reads the symbol part of a direct pool name in upper case only: names as the program
# writes them are captured and assigned all the same.
def test_pool_names_in_any_case(rexx):
    lines = ok(rexx, """count = 3; total = 'x'; list.0 = 1
p = ExpatParserCreate()
call ExpatSetVariablePool p, 'count', 'Total', 'list.0'
call ExpatSetElementHandler p, "call ExpatGetVariablePool arg(1); say count total list.0", , 1
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    assert lines == ["3 x 1"]


RECORD_DOC = ('<rss><item id="1"><title>One</title><cat>a</cat><cat>b</cat></item>'
              '<item id="2"><link>http://x/2</link></item></rss>')


# A record routine gets a stem object the program gives for the record's fields (and as its
# state, to reach it): the same object before, during and after the parse, filled as a label's
# stem is. A stem with no value of its own is given '' once (which empties its tails, as any
# assignment to a stem); one with a value keeps it, and the tails the program set.
@pytest.mark.parametrize("before, after", [
    ("item.mine = 'gone'", "after 2 http://x/2 [] []"),
    ("item. = 'none'; item.mine = 'kept'", "after 2 http://x/2 [kept] []"),
])
def test_a_record_routine_fills_the_stem_object_it_was_given(rexx, before, after):
    lines = ok(rexx, f"""{before}
p = ExpatParserCreate()
say ExpatSetRecordHandler(p, 'item', 'OnItem', item., 'internal', item.)
say 'parse' ExpatParse(p, '{RECORD_DOC}', 0)
call ExpatParserFree p
say 'after' item.id item.link '['item.mine']' '['item.cat.2']'
""", """::routine OnItem
  use arg item., p, name, text
  say name item.id '['item.title']' '['item.link']' item.cat.0 '['item.cat.2']' '['text']' '['item.absent']'
""")
    default = "none" if "none" in before else ""
    # The second item lacks every field of the first: they read '' (not the first's values).
    assert lines == ["1", f"item 1 [One] [{default}] 2 [b] [Oneab] [{default}]",
                     f"item 2 [] [http://x/2]  [] [http://x/2] [{default}]", "parse 1", after]


# A stem named by the program is filled among the variables of the program that runs the
# handler: the program's own for a routine (which cannot see them), the handler program's own
# for a program of its own.
def test_a_named_record_stem(rexx):
    lines = ok(rexx, f"""p = ExpatParserCreate()
call ExpatSetRecordHandler p, 'item', 'OnItem', , 'internal', 'item'
call ExpatSetRecordHandler p, 'title', "say 'in-store' symbol('t.') '['t.absent']'", , 1, 't'
call ExpatParse p, '{RECORD_DOC}', 0
call ExpatParserFree p
say 'program' item.id item.link '['item.title']'
""", "::routine OnItem\n  say 'routine' symbol('item.id')\n")
    assert lines == ["in-store VAR []", "routine LIT", "routine LIT", "program 2 http://x/2 []"]
