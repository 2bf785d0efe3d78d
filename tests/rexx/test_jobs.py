"""Whole text runs and records by path, driven as users write their jobs: documents fed in
pieces of every size, every handler mode, and the answers held against Python's own Expat."""

import random
import xml.parsers.expat

import pytest

from conftest import OOREXX, VALGRIND, rexx_string


def feed_loop(size):
    """Rexx that feeds doc to parser p in pieces of size characters (the last one final)."""
    return f"""
ok = 1
do at = 1 to max(length(doc), 1) by {size} while ok
  ok = ExpatParse(p, substr(doc, at, {size}), at + {size} <= length(doc))
end
"""


def handler(rexx, mode, name, source, expose=""):
    """Setter arguments for a handler running source in this mode (a label shares the variables
    named in expose with the program; ooRexx's routines share none)."""
    if mode == "label":
        return rexx.label(name, source, expose)
    if mode == "instore":
        return f"{rexx_string(source)}, , 1"
    rexx.write(f"{name}.rexx", source + "\n")
    return f"'{name}', , ''"


RUN_DOC = "<a>one &amp; two<![CDATA[ <three> ]]>f&#252;r<!-- c -->x\nline<b/>tail</a>"


@pytest.mark.parametrize("size", [1, 3, 7, 1000])
def test_labels_get_one_call_per_run_however_the_document_is_cut(rexx, size):
    lines = rexx.ok(f"""
doc = {rexx_string(RUN_DOC)}
p = ExpatParserCreate()
call ExpatSetCharacterDataHandler p, {rexx.label("OnText", "say '['c2x(arg(2))']'")}
{feed_loop(size)}
say 'parse' ok
call ExpatParserFree p
""")
    runs = ["one & two <three> für" + "x\nline", "tail"]
    assert lines == [f"[{r.encode().hex().upper()}]" for r in runs] + ["parse 1"]


@pytest.mark.parametrize("mode,setting,expected", [
    ("instore", "", ["[x]", "[&]", "[y]"]),          # programs of their own: Expat's pieces
    ("instore", "1", ["[x&y]"]),
    ("external", "1", ["[x&y]"]),
    ("label", "0", ["[x]", "[&]", "[y]"]),
    ("label", "'labels'", ["[x&y]"]),
])
def test_the_setting_in_each_mode(rexx, mode, setting, expected):
    on_text = handler(rexx, mode, "OnText", "say '['arg(2)']'")
    change = f"call ExpatSetTextRuns p, {setting}" if setting else ""
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetCharacterDataHandler p, {on_text}
{change}
say 'parse' ExpatParse(p, '<a>x&amp;y</a>', 0)
call ExpatParserFree p
""")
    assert lines == expected + ["parse 1"]


def test_a_run_ends_at_events_that_have_handlers_and_answers_for_its_start(rexx):
    # The comment has a handler here: it ends the run. Positions are those of the run's start,
    # the byte count spans the whole run.
    on_text = rexx.label("OnText", """  h = arg(1)
  say c2x(arg(2)) ExpatGetCurrentLineNumber(h) ExpatGetCurrentColumnNumber(h),
    ExpatGetCurrentByteIndex(h) ExpatGetCurrentByteCount(h)""")
    on_comment = rexx.label("OnComment", "say 'comment' ExpatGetCurrentLineNumber(arg(1)) "
                                         "ExpatGetCurrentColumnNumber(arg(1))")
    lines = rexx.ok(f"""
doc = '<a>' || '0a'x || '  ab&amp;c<!--n-->de' || '0a'x || 'f</a>'
p = ExpatParserCreate()
call ExpatSetCharacterDataHandler p, {on_text}
call ExpatSetCommentHandler p, {on_comment}
say 'parse' ExpatParse(p, doc, 0)
call ExpatParserFree p
""")
    assert lines == [
        "0A202061622663 1 3 3 11",  # "\n  ab&c" from byte 3, 11 bytes of the document
        "comment 2 10",
        "64650A66 2 18 22 4",         # "de\nf" after the comment
        "parse 1"]


def test_long_runs_come_in_parts_that_end_on_whole_characters(rexx):
    # 2-byte characters and a limit of 17: a part never splits a character.
    on_text = rexx.label("OnText", "all = all || arg(2); say c2x(arg(2))", expose="all")
    lines = rexx.ok(f"""
all = ''; text = copies('x' || 'c3bc'x, 20)
p = ExpatParserCreate()
call ExpatSetCharacterDataHandler p, {on_text}
say 'was' ExpatSetTextRuns(p, 'labels', 17)
say 'parse' ExpatParse(p, '<a>' || text || '</a>', 0)
say 'same' (all == text)
call ExpatParserFree p
""")
    assert lines[0] == "was labels"
    parts = [bytes.fromhex(x) for x in lines[1:-2]]
    assert len(parts) > 3 and all(len(p) <= 17 for p in parts)
    assert "".join(p.decode("utf-8") for p in parts) == "xü" * 20  # each part whole
    assert lines[-2:] == ["parse 1", "same 1"]


def test_a_run_passes_its_markup_on_like_any_text_event(rexx):
    # A label that returns a non-empty result hands the run's markup, as written, to Default.
    on_text = rexx.label("OnText", "say 'text' arg(2); if arg(2) == 'x&y' then return 'pass'")
    on_default = rexx.label("OnDefault", "say 'default' arg(2)")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetCharacterDataHandler p, {on_text}
call ExpatSetDefaultHandler p, {on_default}
say 'parse' ExpatParse(p, '<a>x&amp;y<b/>z</a>', 0)
call ExpatParserFree p
""")
    assert lines == ["default <a>", "text x&y", "default x&amp;y", "default <b/>", "text z",
                     "default </a>", "parse 1"]


# ---- records --------------------------------------------------------------------------------

PATH_DOC = ("<r><a><b>1</b><c><b>2</b></c></a><b>3</b><a><b>4<b>5</b></b></a></r>")


@pytest.mark.parametrize("path,expected", [
    ("b", ["b 1", "b 2", "b 3", "b 5", "b 45"]),     # any depth; nested: innermost first
    ("a/b", ["b 1", "b 45"]),
    ("/r/b", ["b 3"]),
    ("//b", ["b 1", "b 2", "b 3", "b 5", "b 45"]),
    ("a//b", ["b 1", "b 2", "b 5", "b 45"]),
    ("/r/a/c/b", ["b 2"]),
    ("c", ["c 2"]),
    ("*", ["b 1", "b 2", "c 2", "a 12", "b 3", "b 5", "b 45", "a 45", "r 12345"]),
    ("a/*", ["b 1", "c 2", "b 45"]),
    ("/a", []),
    ("x", []),
    ("{}b", ["b 1", "b 2", "b 3", "b 5", "b 45"]),  # in no namespace: all of them here
    ("{urn:a/b}b", []),                              # a URI, slashes and all
    ("r/a/../b", []),                                # no step is special but * and {}
])
def test_paths(rexx, path, expected):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetRecordHandler p, {rexx_string(path)}, {rexx.label("OnRecord", "say arg(2) arg(3)")}
say 'parse' ExpatParse(p, {rexx_string(PATH_DOC)}, 0)
call ExpatParserFree p
""")
    assert lines == expected + ["parse 1"]


@pytest.mark.parametrize("path", ["", "a//", "/", "a///b", "{u", "{u}", "a/" * 70 + "a"])
def test_paths_that_are_no_paths_are_invalid(rexx, path):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say try("ExpatSetRecordHandler(p, {rexx_string(path).replace('"', '""')}, 'R', , 'internal')")
call ExpatParserFree p
""")
    assert lines == ["ERROR 40"]


def test_namespaces_match_by_local_name_or_by_uri(rexx):
    doc = ('<f xmlns="urn:a" xmlns:d="http://d/1/"><e>1</e><d:e>2</d:e>'
           '<d:date>3</d:date></f>')
    on_e = rexx.label("OnE", "say 'e' arg(2) arg(3)")
    on_d = rexx.label("OnD", "say 'd' arg(3)")
    on_f = rexx.label("OnF", "say 'f' f.e f.e.0 f.e.2 f.date", expose="f.")
    lines = rexx.ok(f"""
p = ExpatParserCreate(, '|')
call ExpatSetRecordHandler p, 'e', {on_e}
call ExpatSetRecordHandler p, '{{http://d/1/}}e', {on_d}
call ExpatSetRecordHandler p, 'f', {on_f}, 'f'
say 'parse' ExpatParse(p, {rexx_string(doc)}, 0)
call ExpatParserFree p
""")
    assert lines == ["e urn:a|e 1", "e http://d/1/|e 2", "d 2", "f 1 2 2 3", "parse 1"]


STEM_SOURCE = ("say item.id'|'item.title'|'item.cat'|'item.cat.0'|'item.cat.1'|'item.cat.2'|'"
               "item.dc_date'|'item.pub_date'|'item.link'|'arg(2)'|'arg(3)")


@pytest.mark.parametrize("mode", ["label", "instore", "external"])
def test_a_stem_receives_attributes_and_children_by_name(rexx, mode):
    doc = ('<rss><item id="7" link="attr"><title>A &amp; B</title><cat>x</cat><cat>y</cat>'
           '<dc:date>D</dc:date><pub-date>P</pub-date><link>L</link></item>'
           '<item><title>T<i>i</i></title></item></rss>')
    on_item = handler(rexx, mode, "OnItem", STEM_SOURCE, expose="item.")
    lines = rexx.ok(f"""
item.mine = 'kept'
p = ExpatParserCreate()
call ExpatSetRecordHandler p, 'item', {on_item}, 'item'
say 'parse' ExpatParse(p, {rexx_string(doc)}, 0)
say 'left' item.title item.mine item.other
call ExpatParserFree p
""")
    # The second item lacks every field of the first: they read '' (not the first's values).
    first = "7|A & B|x|2|x|y|D|P|L|item|A & BxyDPL"
    second = "|Ti||||||||item|Ti"
    # A label shares the program's stem: its last record; the stem, which had no value, was
    # given '' (emptying the program's tail, as any assignment to a stem does).
    left = "left ITEM.TITLE kept ITEM.OTHER" if mode != "label" else "left Ti  "
    assert lines == [first, second, "parse 1", left]


@pytest.mark.parametrize("mode", ["label", "instore", "external"])
def test_records_of_a_large_document_fed_in_pieces(rexx, mode):
    # The sum job over a generated document, against what Python's Expat finds.
    rng = random.Random(7)
    # ooRexx starts an interpreter for each run of a program of its own (1 ms or more): a
    # smaller document there, in smaller pieces.
    count = 300 if VALGRIND or OOREXX else 20000
    piece = 2048 if OOREXX else 65536
    parts = ['<?xml version="1.0"?>\n<orders>\n']
    for i in range(count):
        qty = rng.randint(0, 999999)
        note = "&amp;" * rng.randint(0, 3) + "é" * rng.randint(0, 2)
        parts.append(f'<rec id="{i}"><name>n{i}{note}</name><qty>{qty}</qty>'
                     f'<!-- {i} --><tag>t</tag></rec>\n')
    parts.append("</orders>\n")
    doc = "".join(parts)
    (rexx.folder / "orders.xml").write_text(doc, encoding="utf-8")
    total, names = 0, 0
    inside, text = None, []

    def start(name, _attrs):
        nonlocal inside, text
        if name in ("qty", "name"):
            inside, text = name, []

    def chars(data):
        if inside:
            text.append(data)

    def end(name):
        nonlocal inside, total, names
        if name == inside:
            if name == "qty":
                total += int("".join(text))
            else:
                names += len("".join(text).encode())
            inside = None

    expat = xml.parsers.expat.ParserCreate()
    expat.StartElementHandler, expat.CharacterDataHandler, expat.EndElementHandler = \
        start, chars, end
    expat.Parse(doc.encode(), True)
    # A program of its own starts with Rexx's default of 9 digits.
    how = ("total = total + arg(3)" if mode == "label" else
           "numeric digits 20; call value 'QM_TOTAL', value('QM_TOTAL', , 'ENVIRONMENT') + "
           "arg(3), 'ENVIRONMENT'")
    on_qty = handler(rexx, mode, "OnQty", how, expose="total")
    on_name = handler(rexx, mode, "OnName",
                      "names = names + length(arg(3))" if mode == "label" else
                      "call value 'QM_NAMES', value('QM_NAMES', , 'ENVIRONMENT') + length(arg(3)),"
                      " 'ENVIRONMENT'", expose="names")
    lines = rexx.ok(f"""
numeric digits 20
file = 'orders.xml'; total = 0; names = 0
call value 'QM_TOTAL', 0, 'ENVIRONMENT'; call value 'QM_NAMES', 0, 'ENVIRONMENT'
p = ExpatParserCreate()
call ExpatSetRecordHandler p, 'qty', {on_qty}
call ExpatSetRecordHandler p, 'rec/name', {on_name}
ok = 1
do while chars(file) > 0 & ok
  ok = ExpatParse(p, charin(file, , {piece}), chars(file) > 0)
end
if {flag(mode != "label")} then do
  total = value('QM_TOTAL', , 'ENVIRONMENT'); names = value('QM_NAMES', , 'ENVIRONMENT')
end
say 'parse' ok total names
call ExpatParserFree p
""", timeout=900)
    assert lines == [f"parse 1 {total} {names}"]


def flag(value):
    return 1 if value else 0


def test_deep_nesting_and_the_record_limit(rexx):
    # 100 000 nested matches each get their call, innermost first; a record larger than the
    # limit stops the parse with 1004 and nothing else.
    depth = 500 if VALGRIND else 100000
    on_e = rexx.label("OnE", "calls = calls + 1; if first == '' then first = length(arg(3)) arg(2)",
                      expose="calls first")
    lines = rexx.ok(f"""
doc = copies('<e>', {depth}) || 'x' || copies('</e>', {depth})
p = ExpatParserCreate()
calls = 0; first = ''
call ExpatSetRecordHandler p, 'e', {on_e}
say 'parse' ExpatParse(p, doc, 0) 'calls' calls 'first' first
call ExpatParserFree p
q = ExpatParserCreate()
call ExpatSetRecordHandler q, 'big', {on_e}
call ExpatSetRecordLimit q, 100000
ok = ExpatParse(q, '<a><big>', 1)
do i = 1 to 30 while ok
  ok = ExpatParse(q, copies('y', 10000), 1)
end
say 'parse' ok 'error' ExpatGetErrorCode(q) ExpatErrorString(ExpatGetErrorCode(q)) 'after' i
call ExpatParserFree q
""")
    assert lines[0] == f"parse 1 calls {depth} first 1 e"
    # 11 pieces of 10 000 bytes are more than 100 000; the loop's counter is one on.
    assert lines[1] == "parse 0 error 1004 record larger than the limit after 12"


def test_record_handlers_alongside_element_handlers_and_changes_inside_them(rexx):
    # The EndElement handler comes first; a record handler that removes its own path ends the
    # calls at once, and one set inside the document counts from the next start tag.
    nop, on_end = rexx.label("Nop", ""), rexx.label("OnEnd", "say 'end' arg(2)")
    on_i = rexx.label("OnI", """  say 'record' arg(3)
  say 'removed' ExpatSetRecordHandler(arg(1), 'i')
  say 'set' ExpatSetRecordHandler(arg(1), 'j', 'OnJ', , 'internal')""")
    rexx.label("OnJ", "say 'j' arg(3)")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetElementHandler p, {nop}, {on_end}
call ExpatSetRecordHandler p, 'i', {on_i}
say 'parse' ExpatParse(p, '<a><i>1</i><i>2</i><j>3</j><j>4</j></a>', 0)
call ExpatParserFree p
""")
    assert lines == ["end i", "record 1", "removed 0", "set 1", "end i", "end j", "j 3", "end j",
                     "j 4", "end a", "parse 1"]


def test_a_huge_run_comes_in_parts_with_flat_memory(rexx):
    # 50 MiB of text in one run, fed in 64 KiB pieces: a label gets parts of at most the
    # limit (4 MiB), and memory holds about one part, not the run.
    from test_hostile import MEASURED, PEAK, peak_kb
    pieces = 16 if VALGRIND else 800
    on_text = rexx.label("OnText", "parts = parts + 1; total = total + length(arg(2)); "
                                   "largest = max(largest, length(arg(2)))",
                         expose="parts total largest")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetCharacterDataHandler p, {on_text}
parts = 0; total = 0; largest = 0
piece = copies('x', 65536)
ok = ExpatParse(p, '<t>', 1)
do {pieces} while ok
  ok = ExpatParse(p, piece, 1)
end
say 'status' (ok & ExpatParse(p, '</t>', 0)) parts total largest
call ExpatParserFree p
drop piece
{PEAK}
""", timeout=900)
    size = pieces * 65536
    limit = 4 << 20
    assert lines[0] == f"status 1 {-(-size // limit)} {size} {min(size, limit)}"
    if MEASURED:
        assert peak_kb(lines) < 24 * 1024, lines[-1]


@pytest.mark.parametrize("stem", ["'1st'", "'a.b'", "'a b'", "'00'x", "'00'x || 'item'", "'.'"])
def test_stems_that_are_no_names_are_invalid(rexx, stem):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
stem = {stem}
say try("ExpatSetRecordHandler(p, 'item', 'R', , 'internal', stem)")
say ExpatSetRecordHandler(p, 'item', 'R', , 'internal', 'item.')
call ExpatParserFree p
""")
    assert lines == ["ERROR 40", "1"]


def test_settings_changed_from_inside_their_own_parsers_handlers(rexx):
    # A text label turns runs off for what follows; a record label lowers the record limit, which
    # the next record then breaks; a freed handle is refused by each.
    on_text = rexx.label("OnText", """  say 'text' arg(2)
  if arg(2) == 'one' then say 'was' ExpatSetTextRuns(arg(1), 0)""")
    on_record = rexx.label("OnRecord",
                           "say 'record' arg(3) 'limit was' ExpatSetRecordLimit(arg(1), 4)")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetCharacterDataHandler p, {on_text}
call ExpatSetRecordHandler p, 'r', {on_record}
say 'parse' ExpatParse(p, '<a>one<b/>x&amp;y<r>1</r><r>too long</r></a>', 0) ExpatGetErrorCode(p)
call ExpatParserFree p
say try('ExpatSetTextRuns(p, 1)') try('ExpatSetRecordLimit(p, 9)'),
  try("ExpatSetRecordHandler(p, 'r')")
""")
    assert lines == ["text one", "was labels", "text x", "text &", "text y", "text 1",
                     "record 1 limit was 67108864", "parse 0 1004",
                     "ERROR 40 ERROR 40 ERROR 40"]
