"""ExpatParseFile and ExpatStopParser as programs use them: a generated file of several megabytes
parsed in one call in every handler mode (counts held against pyexpat), progress reports, files
that cannot be opened or read or that change while they are read, and stopping a parse from
each kind of handler and from outside one, told apart from a failed handler by its code."""

import os
import xml.parsers.expat

import pytest

from conftest import LABELS, TRY, rexx_string
from test_programs import handler, scaled

MODES = ["label", "instore", "external"]
STOPPED, FILE_OPEN, FILE_READ, RECORD_TOO_LARGE = 1001, 1002, 1003, 1004
MESSAGES = {STOPPED: "parsing stopped by the program", FILE_OPEN: "cannot open the file",
            FILE_READ: "cannot read the file", RECORD_TOO_LARGE: "record larger than the limit"}


def write_records(path, items):
    """Records with entities, CDATA, multi-byte text and a processing instruction every 100;
    answers (size, counts as pyexpat makes them: starts, text bytes, instructions)."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<records>\n']
    for i in range(items):
        parts.append(f'<r n="{i}"><name>R\u00e9cord {i} &amp; <![CDATA[<raw>]]></name>'
                     f'<note>{"long text " * 30}</note></r>\n')
        if i % 100 == 0:
            parts.append(f"<?mark {i}?>\n")
    parts.append("</records>\n")
    data = "".join(parts).encode("utf-8")
    path.write_bytes(data)
    counts = {"starts": 0, "chars": 0, "pis": 0}
    parser = xml.parsers.expat.ParserCreate()
    parser.buffer_text = False

    def start(name, attributes):
        counts["starts"] += 1

    def text(data):
        counts["chars"] += len(data.encode("utf-8"))

    def pi(target, data):
        counts["pis"] += 1

    parser.StartElementHandler, parser.CharacterDataHandler = start, text
    parser.ProcessingInstructionHandler = pi
    parser.Parse(data, True)
    return len(data), counts


# Counting in the program's variables (labels) or in environment variables (the others).
def counter(mode, variable, amount):
    if mode == "label":
        return f"{variable} = {variable} + {amount}"
    name = f"QM_{variable.upper()}"
    return (f"call value '{name}', value('{name}', , 'ENVIRONMENT') + {amount}, "
            f"'ENVIRONMENT'")


@pytest.mark.parametrize("mode", MODES)
def test_a_large_file_in_one_call_in_every_mode(rexx, mode):
    size, counts = write_records(rexx.folder / "records.xml", scaled(8500, 600))
    assert size > scaled(3 << 20, 200 << 10)
    # Elements and text in the mode under test; the instructions always in a label, which
    # waits for Expat to suspend when a program of its own makes Expat run on the helper.
    on_start = handler(rexx, mode, "OnStart", counter(mode, "starts", 1), "starts")
    on_text = handler(rexx, mode, "OnText", counter(mode, "chars", "length(arg(2))"), "chars")
    on_pi = rexx.label("OnPi", "pis = pis + 1; last = arg(3)", "pis last")
    lines = rexx.ok(f"""
starts = 0; chars = 0; pis = 0; last = ''
call value 'QM_STARTS', 0, 'ENVIRONMENT'
call value 'QM_CHARS', 0, 'ENVIRONMENT'
p = ExpatParserCreate()
call ExpatSetElementHandler p, {on_start}
call ExpatSetCharacterDataHandler p, {on_text}
call ExpatSetProcessingInstructionHandler p, {on_pi}
ok = ExpatParseFile(p, 'records.xml')
say 'parse' ok ExpatGetErrorCode(p) 'line' ExpatGetCurrentLineNumber(p)
call ExpatParserFree p
if '{mode}' \\== 'label' then do
  starts = value('QM_STARTS', , 'ENVIRONMENT'); chars = value('QM_CHARS', , 'ENVIRONMENT')
end
say 'starts' starts 'chars' chars 'pis' pis 'last' last
""")
    lines_in_file = (rexx.folder / "records.xml").read_bytes().count(b"\n")
    assert lines == [f"parse 1 0 line {lines_in_file + 1}",
                     f"starts {counts['starts']} chars {counts['chars']} pis {counts['pis']} "
                     f"last {(scaled(8500, 600) - 1) // 100 * 100}"]


@pytest.mark.parametrize("mode", ["label", "instore"])
def test_progress_every_so_many_bytes_on_the_programs_thread(rexx, mode):
    size, counts = write_records(rexx.folder / "records.xml", scaled(4000, 400))
    every = scaled(1 << 20, 64 << 10)
    # In-store mode: Expat runs on the helper, the progress label on the program's thread.
    on_start = handler(rexx, mode, "OnStart", counter(mode, "starts", 1), "starts")
    count = "starts" if mode == "label" else "value('QM_STARTS', , 'ENVIRONMENT')"
    progress = rexx.label("Progress", f"calls = calls + 1; said.calls = arg(2) arg(3) {count}",
                          "calls said. starts")
    lines = rexx.ok(f"""
starts = 0; calls = 0
call value 'QM_STARTS', 0, 'ENVIRONMENT'
p = ExpatParserCreate()
call ExpatSetElementHandler p, {on_start}
say 'parse' ExpatParseFile(p, 'records.xml', 'Progress', {every})
do i = 1 to calls; say said.i; end
call ExpatParserFree p
""")
    assert lines[0] == "parse 1"
    calls = [line.split() for line in lines[1:]]
    assert [int(c[0]) for c in calls] == list(range(every, size + 1, every))
    assert all(c[1] == str(size) for c in calls)
    # Every handler of what was read before the report has run: as many start tags as pyexpat
    # reports for the same bytes.
    text = (rexx.folder / "records.xml").read_bytes()
    parser = xml.parsers.expat.ParserCreate()
    seen = [0]
    parser.StartElementHandler = lambda name, attributes: seen.__setitem__(0, seen[0] + 1)
    done = 0
    for read, _, starts in calls:
        parser.Parse(text[done:int(read)], False)
        done = int(read)
        assert int(starts) == seen[0]


def test_progress_from_a_pipe_has_no_size_and_default_every(rexx):
    size, counts = write_records(rexx.folder / "records.xml", scaled(8500, 600))
    progress = rexx.label("Progress", "say 'progress' arg(2) '['arg(3)']' (arg(3) == '')")
    run = rexx("""
p = ExpatParserCreate()
say 'parse' ExpatParseFile(p, '/dev/stdin', 'Progress')
call ExpatParserFree p
""", stdin=(rexx.folder / "records.xml").read_bytes())
    assert run.returncode == 0 and run.errors == [], run
    # Reads from a pipe may come short: one report each time another MiB has come in.
    assert run.lines[-1] == "parse 1"
    reported = [int(line.split()[1]) for line in run.lines[:-1]]
    assert len(reported) == size >> 20
    assert all(r >= (k + 1) << 20 for k, r in enumerate(reported))
    assert all(line.endswith("[] 1") for line in run.lines[:-1])


def test_a_size_beyond_4_gib(rexx):
    # A sparse file: a real document start, then a hole of NUL bytes, at which Expat fails.
    head = b"<list>" + b"<i/>" * 300000
    path = rexx.folder / "huge.xml"
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(5 << 30)
    progress = rexx.label("Progress", "say 'progress' arg(2) arg(3)")
    lines = rexx.ok("""
p = ExpatParserCreate()
say 'parse' ExpatParseFile(p, 'huge.xml', 'Progress', 1000000) ExpatErrorString(ExpatGetErrorCode(p)),
  'at' ExpatGetCurrentByteIndex(p)
call ExpatParserFree p
""")
    assert lines == [f"progress 1000000 {5 << 30}",
                     f"parse 0 not well-formed (invalid token) at {len(head)}"]


FAULTY = {
    "missing": (lambda folder: "nothing.xml", FILE_OPEN),
    "directory": (lambda folder: (folder / "sub").mkdir() or "sub", FILE_OPEN),
    "empty name after a blank": (lambda folder: " ", FILE_OPEN),
    # Reading a process's memory at offset 0 fails (nothing is mapped there).
    "read fails": (lambda folder: "/proc/self/mem", FILE_READ),
    # Read and parsed: Expat's own error for a document without an element.
    "empty": (lambda folder: (folder / "empty.xml").write_text("") and "" or "empty.xml", 3),
}
MESSAGES_TOO = {**MESSAGES, 3: "no element found"}


@pytest.mark.parametrize("case", FAULTY, ids=list(FAULTY))
def test_files_that_cannot_be_opened_or_read(rexx, case):
    make, code = FAULTY[case]
    name = make(rexx.folder)
    on_start = rexx.label("OnStart", "say 'start' arg(2)")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetElementHandler p, {on_start}
code = ExpatGetErrorCode(p)
say 'parse' ExpatParseFile(p, '{name}') ExpatGetErrorCode(p) '('ExpatErrorString(ExpatGetErrorCode(p))')'
say 'again' ExpatParse(p, '<a/>', 0) ExpatGetErrorCode(p) 'stop' ExpatStopParser(p)
call ExpatParserFree p
""")
    assert lines == [f"parse 0 {code} ({MESSAGES_TOO[code]})", f"again 0 {code} stop 0"]


def test_an_unreadable_file(rexx):
    if os.geteuid() == 0:
        pytest.skip("permissions do not stop root from reading a file")
    path = rexx.write("secret.xml", "<a/>")
    path.chmod(0)
    lines = rexx.ok("""
p = ExpatParserCreate()
say 'parse' ExpatParseFile(p, 'secret.xml') ExpatGetErrorCode(p)
call ExpatParserFree p
""")
    assert lines == [f"parse 0 {FILE_OPEN}"]


# What a progress label does to the file it reports on, and what the parse answers.
CHANGES = {
    # Gone from its folder, the open file is still read to its end.
    "removed": ("address system 'rm records.xml'", "parse 1 0"),
    "truncated": ("address system ': > records.xml'", f"parse 0 {FILE_READ}"),
}


@pytest.mark.parametrize("case", CHANGES, ids=list(CHANGES))
def test_a_file_that_changes_while_it_is_read(rexx, case):
    change = CHANGES[case][0]
    size, counts = write_records(rexx.folder / "records.xml", scaled(3000, 400))
    progress = rexx.label("Progress", f"if arg(2) = 65536 then {change}", "file")
    on_start = rexx.label("OnStart", "starts = starts + 1", "starts")
    lines = rexx.ok(f"""
file = 'records.xml'; starts = 0
p = ExpatParserCreate()
call ExpatSetElementHandler p, {on_start}
ok = ExpatParseFile(p, file, 'Progress', 65536)
say 'parse' ok ExpatGetErrorCode(p)
say 'starts' starts
call ExpatParserFree p
""")
    assert lines[0] == CHANGES[case][1]
    assert not (rexx.folder / "records.xml").exists() or case == "truncated"
    if case == "removed":
        assert lines[1] == f"starts {counts['starts']}"
    else:
        assert 0 < int(lines[1].split()[1]) < counts["starts"]


def test_invalid_calls(rexx):
    rexx.write("a.xml", "<a/>")
    lines = rexx.ok("""
p = ExpatParserCreate()
q = ExpatParserCreate(); call ExpatParserFree q
calls = "ExpatParseFile(p)|ExpatParseFile(p, '')|ExpatParseFile(, 'a.xml')|" ||,
  "ExpatParseFile(q, 'a.xml')|ExpatParseFile(p, 'a.xml', , 0)|ExpatParseFile(p, 'a.xml', , -5)|" ||,
  "ExpatParseFile(p, 'a.xml', , 'x')|ExpatParseFile(p, 'a.xml', , '')|" ||,
  "ExpatParseFile(p, 'a.xml', 'P', 1, 2)|ExpatStopParser()|ExpatStopParser(q)|" ||,
  "ExpatStopParser(p, 1)|ExpatStopParser(p, 'x')|ExpatStopParser(p, '')|ExpatStopParser(p, 0, 0)"
do while calls \\== ''
  parse var calls call '|' calls
  say call try(call)
end
say 'still fresh:' ExpatGetErrorCode(p) try('ExpatStopParser(p, 0)') ExpatGetErrorCode(p)
call ExpatParserFree p
p = ExpatParserCreate()
say 'omitted progress, every' ExpatParseFile(p, 'a.xml', , 3)
call ExpatParserFree p
""")
    assert [line.rsplit(" ", 2)[-2:] for line in lines[:15]] == [["ERROR", "40"]] * 15, lines
    assert lines[15:] == [f"still fresh: 0 1 {STOPPED}", "omitted progress, every 1"]


def test_a_progress_label_that_fails_feeds_or_frees_its_parser(rexx):
    size, counts = write_records(rexx.folder / "records.xml", scaled(2000, 300))
    feeds = rexx.label("Feeds", "say 'inner' ExpatParse(arg(1), '<x/>', 0)")
    frees = rexx.label("Frees", "call ExpatParserFree arg(1); say 'freed'")
    run = rexx("""
do w = 1 to 3
  label = word('Feeds Frees Missing', w)
  p = ExpatParserCreate()
  ok = ExpatParseFile(p, 'records.xml', label, 4096)
  say label ok try('ExpatGetErrorCode(p)')
  if label \\== 'Frees' then call ExpatParserFree p
end
""")
    assert run.returncode == 0, run
    assert run.lines == ["inner 0", "Feeds 0 35", "freed", "Frees 0 ERROR 40", "Missing 0 35"]
    assert len(run.errors) == 1 and "Progress handler" in run.errors[0], run


def test_parse_file_from_a_handler_of_its_own_parser(rexx):
    # From a label: that parse ends. From a program of its own: an invalid call.
    rexx.write("a.xml", "<a/>")
    on_start = rexx.label("OnStart", "say 'start' arg(2) 'inner' ExpatParseFile(arg(1), 'a.xml')")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetElementHandler p, {on_start}
say 'parse' ExpatParse(p, '<a><b/></a>', 0) ExpatGetErrorCode(p)
call ExpatParserFree p
p = ExpatParserCreate()
call ExpatSetCommentHandler p, {rexx_string(IN_STORE)}, , 1
say 'parse' ExpatParse(p, '<a><!--c--></a>', 0) ExpatGetErrorCode(p)
call ExpatParserFree p
""")
    assert lines == ["start a inner 0", "parse 0 35", "in-store ERROR 40", "parse 1 0"]


IN_STORE = "say 'in-store' try('ExpatParseFile(arg(1), ''a.xml'')')\nreturn\n" + TRY




# ---- stopping -------------------------------------------------------------------------------

DOC = "<a>\n<b/>\n<stop/>\n<c/>\n<d>text</d>\n</a>"


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("feed", ["parse", "file"])
def test_stop_from_a_handler_in_every_mode(rexx, mode, feed):
    # The end tag of <stop/> stops the parse in the mode under test; a label reports every
    # start tag, deferred while a program of its own makes Expat run on the helper.
    stop = handler(rexx, mode, "OnStop", "if arg(2) == 'stop' then say 'stop' "
                   "ExpatStopParser(arg(1)) ExpatStopParser(arg(1), 0)")
    on_start = rexx.label("OnStart", "say 'start' arg(2) ExpatGetCurrentLineNumber(arg(1))")
    rexx.write("doc.xml", DOC)
    call = "ExpatParse(p, doc, 0)" if feed == "parse" else "ExpatParseFile(p, 'doc.xml')"
    lines = rexx.ok(f"""
doc = charin('doc.xml', 1, 1000); call stream 'doc.xml', 'c', 'close'
p = ExpatParserCreate()
call ExpatSetElementHandler p, {on_start}, {stop}
ok = {call}
code = ExpatGetErrorCode(p)
say 'parse' ok code ExpatErrorString(code) 'line' ExpatGetCurrentLineNumber(p)
say 'later' ExpatParse(p, '', 0) ExpatGetErrorCode(p) ExpatStopParser(p)
call ExpatParserFree p
""")
    # No later start tag; the position is the stopping event's.
    assert lines == ["start a 1", "start b 2", "start stop 3", "stop 1 0",
                     f"parse 0 {STOPPED} parsing stopped by the program line 3",
                     f"later 0 {STOPPED} 0"]


def test_stop_from_a_progress_label(rexx):
    size, counts = write_records(rexx.folder / "records.xml", scaled(3000, 400))
    progress = rexx.label("Progress", "if arg(2) >= 100000 then say 'stop' ExpatStopParser(arg(1))")
    on_start = rexx.label("OnStart", "starts = starts + 1", "starts")
    lines = rexx.ok(f"""
starts = 0
p = ExpatParserCreate()
call ExpatSetElementHandler p, {on_start}
say 'parse' ExpatParseFile(p, 'records.xml', 'Progress', 50000) ExpatGetErrorCode(p),
  (ExpatGetCurrentByteIndex(p) <= 100000)
say 'starts' starts (starts < {counts['starts']})
call ExpatParserFree p
""")
    assert lines[:2] == ["stop 1", f"parse 0 {STOPPED} 1"]
    assert lines[2].endswith(" 1") and int(lines[2].split()[1]) > 0


def test_stop_outside_a_handler(rexx):
    lines = rexx.ok("""
p = ExpatParserCreate()
say 'fresh' ExpatStopParser(p) ExpatStopParser(p) ExpatParse(p, '<a/>', 0) ExpatGetErrorCode(p)
call ExpatParserFree p
p = ExpatParserCreate()
say 'between pieces' ExpatParse(p, '<a>', 1) ExpatStopParser(p) ExpatParse(p, '</a>', 0) ExpatGetErrorCode(p)
call ExpatParserFree p
p = ExpatParserCreate()
say 'finished' ExpatParse(p, '<a/>', 0) ExpatStopParser(p) ExpatGetErrorCode(p)
call ExpatParserFree p
p = ExpatParserCreate()
say 'not well-formed' ExpatParse(p, '<a></b>', 0) ExpatStopParser(p) ExpatGetErrorCode(p)
call ExpatParserFree p
""")
    assert lines == [f"fresh 1 0 0 {STOPPED}", f"between pieces 1 1 0 {STOPPED}",
                     "finished 1 0 0", "not well-formed 0 0 7"]


def test_a_failed_handler_still_gives_35_and_a_stop_from_another_parsers_label(rexx):
    # p's label stops q, whose parse is in progress below it: q's call answers 0 with the stop.
    on_q = rexx.label("OnQ", "say 'q' arg(2); if arg(2) == 'x' then call ExpatParse p, '<y/>', 0",
                     "p q")
    on_p = rexx.label("OnP", "say 'p' arg(2) ExpatStopParser(q)", "q")
    run = rexx(f"""
p = ExpatParserCreate(); q = ExpatParserCreate()
call ExpatSetElementHandler q, {on_q}
call ExpatSetElementHandler p, {on_p}
say 'q parse' ExpatParse(q, '<x><z/></x>', 0) ExpatGetErrorCode(q) 'p' ExpatGetErrorCode(p)
call ExpatParserFree p; call ExpatParserFree q
r = ExpatParserCreate()
call ExpatSetElementHandler r, 'NoSuchLabel', , 'internal'
say 'failed' ExpatParse(r, '<a/>', 0) ExpatGetErrorCode(r) ExpatStopParser(r)
call ExpatParserFree r
""")
    assert run.lines == ["q x", "p y 1", f"q parse 0 {STOPPED} p 0", "failed 0 35 0"], run
    assert run.errors == [
        'Quillmark (Error -16): rexx interpreter error (StartElement handler "NoSuchLabel")']


def test_error_strings_of_the_packages_codes(rexx):
    lines = rexx.ok("""
do code = 1000 to 1005
  say code '['ExpatErrorString(code)']'
end
say 35 ExpatErrorString(35)
""")
    assert lines == ["1000 []"] + [f"{c} [{MESSAGES[c]}]" for c in sorted(MESSAGES)] + \
        ["1005 []", "35 parsing aborted"]


@pytest.mark.regina_only(LABELS + ", one that never returns")
def test_a_parse_left_behind_keeps_its_file_until_the_parser_is_freed(rexx):
    # A called program ends inside its label: its ExpatParseFile is left behind, the file stays
    # open while the parser lives (it answers 0 with error 35), and freeing the parser closes it.
    size, counts = write_records(rexx.folder / "records.xml", scaled(2000, 300))
    rexx.write("reader.rexx", """parse arg p
call ExpatSetElementHandler p, 'Leave', , 'internal'
call ExpatParseFile p, 'records.xml', 'Progress', 4096
return 'not reached'
Leave:
  if arg(2) == 'note' then exit 'left'
  return
Progress:
  return
""")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call 'reader.rexx' p
say 'reader answered' result 'open' OpenCount()
say 'parse' ExpatParse(p, '', 0) ExpatGetErrorCode(p) 'open' OpenCount()
call ExpatParserFree p
say 'freed; open' OpenCount()
exit

OpenCount:
  address system 'ls -l /proc/[0-9]*/fd 2>/dev/null | grep -c {rexx.folder}/records.xml > count.txt || true'
  n = linein('count.txt'); call stream 'count.txt', 'c', 'close'
  return n
""", valgrind=True)  # (memory the EXIT jumped over shows there)
    assert lines == ["reader answered left open 1", "parse 0 35 open 1", "freed; open 0"]
