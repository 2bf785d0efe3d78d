"""The variable-pool chain end to end: variables captured in one Rexx program (by name or all
of them) and assigned in another, a main program and its handler procedures, in both
directions; the chain's life through appends, rebuilds and releases; and the chains of
external-entity parsers, which are deep copies made when the child parser is made.

Handler procedures run in their own variable pool, so what arrives there is printed with
`say`. The results are Regina's flags ORed: 1 a variable new to the pool (unset when fetched,
or new where it was assigned), 2 the end of an enumeration, 8 a name Regina rejects.
"""

import shutil
import subprocess

import pytest

import conftest
import wine
from conftest import OOREXX, SOURCE_DIR, rexx_string

# The answer to an empty request list: Regina's 70, ooRexx's 0.
EMPTY = "0" if OOREXX else "70"

needs_valgrind = pytest.mark.skipif(shutil.which("valgrind") is None, reason="needs valgrind")


@pytest.fixture
def checked(rexx, monkeypatch):
    """rexx with every run under valgrind memcheck: a leaked block, or one used after its
    release, fails the run."""
    monkeypatch.setattr(conftest, "VALGRIND", True)
    return rexx


def setter_arguments(rexx, mode, name, source):
    """The handler group (procedure, environment, type) that runs source in this mode."""
    if mode == "instore":
        return f"{rexx_string(source)}, , 1"
    rexx.write(f"{name}.rexx", source + "\n")
    return f"'{name}'"


# A start-element procedure that assigns the chain and reports what arrived.
def on_start(rexx, mode, report, before="", name="start"):
    source = f"{before}\nsay 'get' ExpatGetVariablePool(arg(1))\n{report}"
    return f"call ExpatSetElementHandler p, {setter_arguments(rexx, mode, name, source)}"


@pytest.mark.parametrize("mode", ["instore", "external"])
def test_names_captured_in_main_arrive_in_a_handler(rexx, mode):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
prefix = '> '; indent = 2; item.key = 'v'; Mixed = 'case'
nul = 'a'||'00'x||'b'; long = copies('x', 300)
say 'set' ExpatSetVariablePool(p, 'prefix', 'INDENT', 'item.KEY', 'mixed', 'nul', 'long')
prefix = 'changed after capture'
{on_start(rexx, mode, "say prefix'|'indent'|'item.key'|'mixed'|'c2x(nul)'|'length(long)")}
say 'parse' ExpatParse(p, '<a/>', 0)
call ExpatParserFree p
""")
    # Each assignment makes a variable new to the handler's pool: Regina answers 1.
    assert lines == ["set 0", "get 1", "> |2|v|case|610062|300", "parse 1"]


# Every kind of variable a small pool can hold. Regina lists a stem's tails before the stem,
# so the stems must be assigned first or their tails are lost.
POOL = """s. = 'sdef'; s.1 = 'one'; s.key = 'kv'
a. = 'adef'; a.b. = 'compound with a dotted tail'
n.1 = 'tail without a default'
t. = 'tdef'; k = 'xml:lang'; t.k = 'en'; k = 'a b'; t.k = 'blank'; k = 'a-b'; t.k = 'dash'
k = 'x'||'00'x||'y'; t.k = 'nul'; drop k
plain = 'pv'
"""

POOL_REPORT = """say plain'|'symbol('k')
say s.1'|'s.key'|'s.other'|'a.b.'|'a.c
say n.1'|'symbol('n.')'|'symbol('n.2')
k = 'xml:lang'; l = t.k; k = 'a b'; l = l'|'t.k; k = 'a-b'; l = l'|'t.k
k = 'x'||'00'x||'y'; say l'|'t.k'|'t.other"""

# ooRexx calls a stem that has tails a variable (SYMBOL('N.') is VAR), Regina does not.
POOL_LINES = ["pv|LIT", "one|kv|sdef|compound with a dotted tail|adef",
              f"tail without a default|{'VAR' if OOREXX else 'LIT'}|LIT", "en|blank|dash|nul|tdef"]


@pytest.mark.parametrize("mode", ["instore", "external"])
def test_enumeration_carries_a_whole_pool(rexx, mode):
    # The capture runs in a procedure, so the pool is exactly the variables set there.
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say 'set' capture(p)
{on_start(rexx, mode, POOL_REPORT)}
say 'parse' ExpatParse(p, '<a/>', 0)
call ExpatParserFree p
exit
capture: procedure
{POOL}
return ExpatSetVariablePool(arg(1))
""")
    # A clean enumeration ends with Regina's "last variable" flag, 2.
    assert lines == ["set 2", "get 1"] + POOL_LINES + ["parse 1"]


# A compound variable with an empty tail is listed under the stem's own name: it must arrive
# as that compound, not as the stem (which would give every unset tail its value).
@pytest.mark.regina_only("the package tells a compound with an empty tail from its stem by the order of "
                         "Regina's enumeration; ooRexx lists both under the stem's name otherwise")
@pytest.mark.parametrize("pool,report,expected", [
    ("e = ''; s.e = 'x'; s.a = 'one'", "say s.e'|'s.a'|'s.zz'|'symbol('s.')", "x|one|S.ZZ|LIT"),
    ("e = ''; s. = 'dflt'; s.e = 'x'; s.a = 'one'", "say s.e'|'s.a'|'s.zz'|'s.",
     "x|one|dflt|dflt"),
    ("s. = 'dflt'; s.a = 'one'", "e = ''; say s.e'|'s.a'|'s.zz", "dflt|one|dflt"),
    ("e = ''; t.e = 'only'", "say t.e'|'t.zz", "only|T.ZZ"),
], ids=["no-default", "with-default", "stem-only", "only-the-empty-tail"])
def test_empty_tail_arrives_as_a_compound_variable(rexx, pool, report, expected):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say 'set' capture(p)
{on_start(rexx, "instore", "e = ''; " + report)}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
exit
capture: procedure
{pool}
return ExpatSetVariablePool(arg(1))
""")
    assert lines == ["set 2", "get 1", expected]


# The odd tails are assigned through QUILLMARK_TAIL_; the program's own variable of that name
# must come out as it went in: captured from main, set in the handler, or not there at all.
@pytest.mark.parametrize("in_main,in_handler,expected", [
    ("QUILLMARK_TAIL_ = 'from main'", "", "VAR from main"),
    ("", "QUILLMARK_TAIL_ = 'own'", "VAR own"),
    ("", "", "LIT QUILLMARK_TAIL_"),
], ids=["captured", "handler-own", "absent"])
def test_odd_tails_leave_the_temporary_name_alone(rexx, in_main, in_handler, expected):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say 'set' capture(p)
{on_start(rexx, "instore", "k = 'a b'; say t.k; say symbol('QUILLMARK_TAIL_') quillmark_tail_",
          before=in_handler)}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
exit
capture: procedure
t. = 'tdef'; k = 'a b'; t.k = 'blank'; drop k
{in_main}
return ExpatSetVariablePool(arg(1))
""")
    assert lines == ["set 2", "get 1", "blank", expected]


def test_names_unset_when_fetched_arrive_dropped(rexx):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
drop x; s.2 = 'tail of a stem with no default'
say 'set' ExpatSetVariablePool(p, 'x', 's.', 's.2', 'u.1')
{on_start(rexx, "instore", "say symbol('x') x'|'symbol('s.1') s.2'|'symbol('u.1') u.1",
          before="x = 'h'; s. = 'h'; u.1 = 'h'")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    # Not set to their own names: the handler's own values are dropped, and S.2 survives the
    # drop of S. because stems go first.
    assert lines == ["set 1", "get 1", "LIT X|LIT tail of a stem with no default|LIT U.1"]


@pytest.mark.parametrize("call", ["p, ''", "p, '', ''", "p, , ''", "p, , , ''"])
def test_names_all_empty_make_no_request(rexx, call):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
a = 'kept'
call ExpatSetVariablePool p, 'a'
a = 'not captured'
say 'set' ExpatSetVariablePool({call})
{on_start(rexx, "instore", "say a")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    assert lines == ["set 0", "get 1", "kept"]


def test_trailing_omitted_names_make_an_enumeration(rexx):
    # Regina does not count trailing omitted arguments: this is the handle alone.
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say 'set' capture(p)
{on_start(rexx, "instore", "say v")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
exit
capture: procedure
v = 'enumerated'
return ExpatSetVariablePool(arg(1), , )
""")
    assert lines == ["set 2", "get 1", "enumerated"]


def test_names_appended_to_a_chain_of_one(rexx):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
a = 1; b = 2; c = 3
say ExpatSetVariablePool(p, 'a') ExpatSetVariablePool(p, 'b', 'c')
{on_start(rexx, "instore", "say a b c")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    assert lines == ["0 0", "get 1", "1 2 3"]


@needs_valgrind
def test_enumeration_releases_the_old_chain_and_names_append_after_it(checked):
    lines = checked.ok(f"""
p = ExpatParserCreate()
say 'set' capture(p)
later = 'appended'
say 'append' ExpatSetVariablePool(p, 'later')
{on_start(checked, "instore", "say symbol('gone') kept later")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
exit
capture: procedure
gone = 'g'; kept = 'k'
call ExpatSetVariablePool arg(1), 'gone', 'kept'
drop gone
return ExpatSetVariablePool(arg(1))
""")
    assert lines == ["set 2", "append 0", "get 1", "LIT k appended"]


def test_get_twice_assigns_the_same_values_again(rexx):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
a = 'captured'; drop u
call ExpatSetVariablePool p, 'a', 'u'
{on_start(rexx, "instore", "a = 'changed'; u = 'set'; say 'again' ExpatGetVariablePool(arg(1))"
                          "; say a symbol('u')")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    # The second time A and U exist already: Regina answers 0.
    assert lines == ["get 1", "again 0", "captured LIT"]


def test_the_same_name_twice_leaves_the_later_value(rexx):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
a = 'first'
call ExpatSetVariablePool p, 'a'
a = 'second'
call ExpatSetVariablePool p, 'a'
say 'set' ExpatSetVariablePool(p, 'A', 'a')
{on_start(rexx, "instore", "say a")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    assert lines == ["set 0", "get 1", "second"]


def test_a_later_capture_of_a_name_replaces_the_earlier_one(rexx):
    # Were the earlier request still there, it would drop X before the later one set it again,
    # and X would be new to the pool (flag 1). The stem part of a name is read in any case.
    lines = rexx.ok("""
p = ExpatParserCreate()
drop x
call ExpatSetVariablePool p, 'x'
x = 'now'
call ExpatSetVariablePool p, 'X'
x = 'other'
say 'get' ExpatGetVariablePool(p) x
call ExpatParserFree p
""")
    assert lines == ["get 0 now"]


@pytest.mark.regina_only("each program of its own is a new ooRexx instance, and ooRexx's memory grows "
                         "by about 6 KB with each, with or without the pool")
@pytest.mark.parametrize("mode", ["instore", "external"])
def test_capturing_at_every_event_keeps_the_chain_short(rexx, mode):
    # The manual's way for handlers to hand state on: assign the chain, change, capture again.
    if conftest.VALGRIND or conftest.SANITIZED or wine.ENABLED:
        pytest.skip("memory is measured on plain Linux runs only")
    handler = setter_arguments(rexx, mode, "keep", (
        "call ExpatGetVariablePool arg(1); seen = seen + 1; pad = copies('x', 4096) seen;"
        "call ExpatSetVariablePool arg(1), 'seen', 'pad'"))
    peaks = []
    for events in (100, 1500):
        lines = rexx.ok(f"""
seen = 0; pad = ''
p = ExpatParserCreate()
call ExpatSetVariablePool p, 'seen', 'pad'
call ExpatSetElementHandler p, {handler}
call ExpatParse p, '<r>' || copies('<e/>', {events}) || '</r>', 0
call ExpatGetVariablePool p
say 'seen' seen
call ExpatParserFree p
do until left(l, 6) = 'VmHWM:'; l = linein('/proc/self/status'); end
say word(l, 2)
""", timeout=600)
        assert lines[0] == f"seen {events + 1}"
        peaks.append(int(lines[1]))
    # Each capture kept would hold 4 KiB: about 6 MiB for 1 400 more events.
    assert peaks[1] - peaks[0] < 2 * 1024, peaks


def test_free_empties_the_chain_and_may_be_repeated(rexx):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say 'free empty' ExpatFreeVariablePool(p)
a = 'v'
call ExpatSetVariablePool p, 'a'
say 'free' ExpatFreeVariablePool(p) ExpatFreeVariablePool(p)
{on_start(rexx, "instore", "say symbol('a')")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    assert lines == ["free empty 0", "free 0 0", f"get {EMPTY}", "LIT"]


@pytest.mark.parametrize("call", [
    "ExpatGetVariablePool(p, 1)", "ExpatGetVariablePool(p, '')", "ExpatFreeVariablePool(p, 1)",
    "ExpatFreeVariablePool(p, '')", "ExpatSetVariablePool('', 'a')", "ExpatSetVariablePool(, 'a')",
    "ExpatGetVariablePool('')", "ExpatFreeVariablePool()",
])
def test_invalid_calls_answer_40_and_keep_the_chain(rexx, call):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
a = 'kept'
call ExpatSetVariablePool p, 'a'
say try("{call}")
{on_start(rexx, "instore", "say a")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    assert lines == ["ERROR 40", "get 1", "kept"]


@pytest.mark.regina_only("ooRexx refuses other direct names than Regina does")
def test_rejected_names_stay_in_the_chain_and_show_only_in_the_number(rexx):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
ok = 'arrives'; s. = 'main'; k = 'a b'; s.k = 'not fetched by its direct name'
say 'set' ExpatSetVariablePool(p, 'a+b') ExpatSetVariablePool(p, 'x y', 'ok', 's.a b')
{on_start(rexx, "instore", "say ok s.k", before="k = 'a b'; s.k = 'own'")}
call ExpatParse p, '<a/>', 0
call ExpatParserFree p
""")
    # Nothing was captured for the rejected names, so the handler's own S.'a b' stays.
    assert lines == ["set 8 8", "get 9", "arrives own"]


@pytest.mark.parametrize("form,capture", [
    ("names", "call ExpatSetVariablePool arg(1), 'count', 'last'"),
    ("enumeration", "call ExpatSetVariablePool arg(1)"),
])
def test_handlers_hand_results_back_to_main(rexx, form, capture):
    # Each start procedure reads the running count from the chain and captures it again.
    source = f"""call ExpatGetVariablePool arg(1)
if symbol('count') = 'LIT' then count = 0
count = count + 1; last = arg(2)
{capture}"""
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetElementHandler p, {rexx_string(source)}, , 1
say ExpatParse(p, '<a><b/><c/></a>', 0)
say 'get' ExpatGetVariablePool(p)
say count last
call ExpatParserFree p
""")
    assert lines == ["1", "get 1", "3 c"]


# ---- external-entity parsers: the child's chain is a deep copy made with the child --------

SHARED_PROLOGUE = """p = ExpatParserCreate()
v = 'held'; s. = 'd'; s.1 = 'one'
call ExpatSetVariablePool p, 'v', 's.1', 's.'
call ExpatSetElementHandler p, "say arg(2) ExpatGetVariablePool(arg(1)) symbol('v') v s.1 s.2", , 1
"""


@needs_valgrind
def test_child_made_in_an_entity_handler_gets_the_requests(checked):
    checked.write("e.xml", "<inner/>")
    entity = """parse arg h, context, base, system
c = ExpatExternalEntityParserCreate(h, context, '')
call ExpatFreeVariablePool h
say 'entity' ExpatParse(c, charin(system, 1, chars(system)), 0)
call stream system, 'c', 'close'
call ExpatParserFree c
return 1"""
    lines = checked.ok(SHARED_PROLOGUE + f"""
call ExpatSetExternalEntityRefHandler p, {rexx_string(entity)}, , 1
say ExpatParse(p, '<!DOCTYPE a [<!ENTITY e SYSTEM "e.xml">]><a>&e;<z/></a>', 0)
call ExpatParserFree p
""")
    # The parent's chain is released before the child runs: the child's copy is intact.
    assert lines == ["a 1 VAR held one d", "inner 1 VAR held one d", "entity 1",
                     f"z {EMPTY} LIT V S.1 S.2", "1"]


@needs_valgrind
@pytest.mark.parametrize("change", [
    "call ExpatFreeVariablePool p",
    "call capture p",
    "w = 'later'; call ExpatSetVariablePool p, 'w'",
], ids=["free", "rebuild", "append"])
def test_parent_chain_changes_leave_the_child_alone(checked, change):
    lines = checked.ok(SHARED_PROLOGUE + f"""
c = ExpatExternalEntityParserCreate(p, 'e', '')
{change}
call ExpatSetElementHandler c, "say arg(2) ExpatGetVariablePool(arg(1)) v s.1 s.2 symbol('w') symbol('other')", , 1
say ExpatParse(c, '<child/>', 0)
call ExpatParserFree c
call ExpatParserFree p
exit
capture: procedure
other = 'enumerated'
return ExpatSetVariablePool(arg(1))
""")
    assert lines == ["child 1 held one d LIT LIT", "1"]


@needs_valgrind
def test_child_chain_changes_leave_the_parent_alone(checked):
    lines = checked.ok(SHARED_PROLOGUE + """
c = ExpatExternalEntityParserCreate(p, 'e', '')
say 'child free' ExpatFreeVariablePool(c)
call ExpatSetElementHandler c, "say arg(2) ExpatGetVariablePool(arg(1)) symbol('v')", , 1
say ExpatParse(c, '<child/>', 0)
say 'record' ExpatParserFree(c)
say ExpatParse(p, '<parent/>', 0)
call ExpatParserFree p
""")
    assert lines == ["child free 0", f"child {EMPTY} LIT", "1", "record ", "parent 1 VAR held one d",
                     "1"]


@needs_valgrind
def test_parser_records_freed_parent_first_then_child(checked):
    # A parent with a live child cannot be freed; its chain is untouched by the refusal.
    lines = checked.ok(SHARED_PROLOGUE + """
c = ExpatExternalEntityParserCreate(p, 'e', '')
say 'parent' try('ExpatParserFree(p)')
say ExpatParse(c, '<child/>', 0)
say 'child' ExpatParserFree(c)
say ExpatParse(p, '<parent/>', 0)
say 'parent' ExpatParserFree(p)
""")
    assert lines == ["parent ERROR 40", "child 1 VAR held one d", "1", "child ",
                     "parent 1 VAR held one d", "1", "parent "]


@needs_valgrind
def test_parser_records_freed_with_chains_still_held(checked):
    # Every record releases its own chain: nothing leaks, nothing is released twice.
    lines = checked.ok("""
p = ExpatParserCreate()
call capture p
call ExpatSetVariablePool p, 'p'
c = ExpatExternalEntityParserCreate(p, 'e', '')
g = ExpatExternalEntityParserCreate(c, '', '')
call ExpatSetVariablePool g, 'g'
say ExpatParserFree(g) ExpatParserFree(c) ExpatParserFree(p) 'freed'
exit
capture: procedure
s. = 'd'; s.1 = 'one'; v = copies('v', 1000)
return ExpatSetVariablePool(arg(1))
""")
    assert lines == ["   freed"]


# ---- the example -------------------------------------------------------------------------

CATALOG_OUTLINE = ["catalog xmlns:dc=http://purl.org/dc/elements/1.1/", "..book id=b1 lang=en",
                   "....dc:title", "....author", "....price currency=EUR", "....note",
                   "..book id=b2 lang=de", "....dc:title", "....author", "....publisher"]


@pytest.mark.parametrize("settings,outline", [
    ([], CATALOG_OUTLINE),
    (["3", "-"], [line.replace("..", "---") for line in CATALOG_OUTLINE]),
], ids=["defaults", "given"])
def test_settings_example_over_the_catalog(rexx, settings, outline):
    example = SOURCE_DIR / "examples" / "settings.rexx"
    catalog = SOURCE_DIR / "examples" / "samples" / "catalog.xml"
    command = conftest.regina_command(example) + [conftest.rexx_path(catalog)] + settings
    proc = subprocess.run(command, env=rexx.env(), capture_output=True, timeout=60)
    assert proc.returncode == 0 and proc.stderr == b"", proc
    assert proc.stdout.decode().splitlines() == outline + [
        "10 elements, 6 attributes, deepest level 2"]
