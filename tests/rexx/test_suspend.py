"""Suspending a parse from its procedures and resuming it later (ExpatStopParser with a
resumable number, ExpatResumeParser, ExpatGetParsingStatus): in every handler mode no event is
lost or repeated, the events Expat reports after the suspending one wait for the resume, and
calls that cannot be served answer Expat's error or 40."""

import pytest

from conftest import rexx_string
from test_events import handler_argument

MODES = ["label", "instore", "external", "label-beside-instore"]

DOC_PIECES = ['<a>x<b/>y<b>z</b', '><c><b/></c><!--n--></a>']

# What the procedures see, with the main program's lines between: each suspension at a start
# tag b, the end of an empty b (the same token) only after the resume.
EXPECTED = [
    "start a", "text x", "start b", "suspended 0", "end b", "text y", "start b",
    "suspended 0", "text z", "answer 1",
    "end b", "start c", "start b", "suspended 1", "end b", "end c", "end a", "answer 1",
]


def start_handler(rexx, mode, source):
    """The setter call giving p a start-tag handler of source in this mode; for
    label-beside-instore, a label beside an in-store handler of comments (a program of its own
    makes Expat run on a helper, and the labels wait for it)."""
    kind = "label" if mode == "label-beside-instore" else mode
    call = f"call ExpatSetElementHandler p, {handler_argument(rexx, kind, 'start', source)}"
    if mode == "label-beside-instore":
        call += f"\ncall ExpatSetCommentHandler p, {rexx_string('nop')}, , 1"
    return call


def setters(rexx, mode, suspend_at):
    kind = "label" if mode == "label-beside-instore" else mode
    start = handler_argument(rexx, kind, "start", "say 'start' arg(2); if arg(2) == '"
                             + suspend_at + "' then call ExpatStopParser arg(1), 1")
    end = handler_argument(rexx, kind, "end", "say 'end' arg(2)")
    text = handler_argument(rexx, kind, "text", "say 'text' arg(2)")
    calls = [f"call ExpatSetElementHandler p, {start}, {end}",
             f"call ExpatSetCharacterDataHandler p, {text}"]
    if mode == "label-beside-instore":
        # A program of its own makes Expat run on a helper, and the labels wait for it.
        calls.append(f"call ExpatSetCommentHandler p, {rexx_string('nop')}, , 1")
    return "\n".join(calls)


def feed(pieces):
    """Main-program lines that feed the pieces, resuming after every suspension."""
    lines = []
    for n, piece in enumerate(pieces, start=1):
        last = 0 if n == len(pieces) else 1
        lines.append(f"r = ExpatParse(p, {rexx_string(piece)}, {last})")
        lines.append("do while r = 2; parse value ExpatGetParsingStatus(p) with word final; "
                     "say word final; r = ExpatResumeParser(p); end")
        lines.append("say 'answer' r")
    return "\n".join(lines)


@pytest.mark.parametrize("mode", MODES)
def test_events_after_a_suspension_wait_for_the_resume(rexx, mode):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
{setters(rexx, mode, 'b')}
{feed(DOC_PIECES)}
say ExpatGetParsingStatus(p)
call ExpatParserFree p
""")
    expected = EXPECTED
    if mode in ("label", "label-beside-instore"):
        # Labels get whole runs of text: "z" at the end of the first piece waits for its markup.
        expected = [l for l in EXPECTED if l != "text z"]
        expected.insert(expected.index("answer 1") + 1, "text z")
    assert lines == expected + ["finished 1"]


@pytest.mark.parametrize("mode", MODES)
def test_suspending_at_every_event_gives_the_events_of_an_unsuspended_parse(rexx, mode):
    doc = '<r><p q="1">one<i>two</i>three</p>' + "<e/>" * 5 + '<p>&amp;&lt;<![CDATA[cd]]></p></r>'

    def run(suspend_at):
        return rexx.ok(f"""
p = ExpatParserCreate()
{setters(rexx, mode, suspend_at)}
{feed([doc[:20], doc[20:41], doc[41:]])}
call ExpatParserFree p
""")

    plain = run("none")
    suspended = run("e")
    # Five suspensions, each answered by a resume; the events are the same, in the same order.
    assert len([l for l in suspended if l.startswith("suspended")]) == 5
    assert [l for l in suspended if not l.startswith("suspended")] == plain


@pytest.mark.parametrize("mode", ["label", "instore"])
def test_calls_on_a_suspended_parser(rexx, mode):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
{setters(rexx, mode, 'b')}
say ExpatParse(p, '<a><b/>', 1)
say 'more' ExpatParse(p, '<c/>', 1) ExpatGetErrorCode(p) ExpatErrorString(ExpatGetErrorCode(p))
say 'suspend again' try('ExpatStopParser(p, 1)')
say 'resume' ExpatResumeParser(p) ExpatGetParsingStatus(p)
say 'again' ExpatResumeParser(p) ExpatErrorString(ExpatGetErrorCode(p))
say 'rest' ExpatParse(p, '</a>', 0)
call ExpatParserFree p
""")
    # The refused piece is not taken: the document ends well without it.
    assert lines == ["start a", "start b", "2",
                     "more 0 33 parser suspended",
                     "suspend again ERROR 40",
                     "end b", "resume 1 parsing 0",
                     "again 0 parser not suspended",
                     "end a", "rest 1"]


def test_status_through_a_parsers_life_and_refusals(rexx):
    start = rexx.label("OnStart", "say 'in handler' ExpatGetParsingStatus(arg(1)) "
                       "try('ExpatResumeParser(arg(1))')")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say ExpatGetParsingStatus(p)
say 'resume new' ExpatResumeParser(p) ExpatGetErrorCode(p)
say 'suspend idle' try('ExpatStopParser(p, 1)')
call ExpatSetElementHandler p, {start}
say ExpatParse(p, '<a>', 1) ExpatGetParsingStatus(p)
say ExpatParse(p, '</a>', 0) ExpatGetParsingStatus(p)
say 'resume finished' ExpatResumeParser(p) ExpatGetErrorCode(p)
call ExpatParserFree p
do i = 1 to 3
  h = word('0 garbage' p, i)
  say h try('ExpatResumeParser(h)') try('ExpatGetParsingStatus(h)') try('ExpatStopParser(h, 1)')
end
say try('ExpatStopParser()') try('ExpatResumeParser()') try('ExpatGetParsingStatus(p, 1)')
""")
    assert lines == ["initialized 0", "resume new 0 34", "suspend idle ERROR 40",
                     "in handler parsing 0 ERROR 40", "1 parsing 0", "1 finished 1",
                     "resume finished 0 34",
                     "0 ERROR 40 ERROR 40 ERROR 40",
                     "garbage ERROR 40 ERROR 40 ERROR 40",
                     lines[9].split()[0] + " ERROR 40 ERROR 40 ERROR 40",
                     "ERROR 40 ERROR 40 ERROR 40"]


@pytest.mark.parametrize("mode", ["label", "instore", "label-beside-instore"])
def test_a_suspended_parse_stopped_or_freed(rexx, mode):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
{setters(rexx, mode, 'b')}
say ExpatParse(p, '<a><b/><c/></a>', 0)
say 'stop' ExpatStopParser(p) ExpatGetParsingStatus(p)
say 'resume' ExpatResumeParser(p) ExpatGetErrorCode(p)
call ExpatParserFree p
q = ExpatParserCreate()
{setters(rexx, mode, 'b').replace(' p,', ' q,')}
say ExpatParse(q, '<a><b/><c/></a>', 0)
call ExpatParserFree q
say 'freed'
""")
    # The events kept at the suspension never run once the parse is stopped or freed.
    assert lines == ["start a", "start b", "2", "stop 1 finished 1", "resume 0 1001",
                     "start a", "start b", "2", "freed"]


@pytest.mark.parametrize("mode", ["label", "instore", "label-beside-instore"])
def test_a_plain_stop_from_a_handler_after_suspending(rexx, mode):
    start = start_handler(rexx, mode, "say 'start' arg(2); if arg(2) == 'b' then do; "
                         "call ExpatStopParser arg(1), 1; call ExpatStopParser arg(1); end")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
{start}
say ExpatParse(p, '<a><b/><c/></a>', 0) ExpatGetErrorCode(p) ExpatGetParsingStatus(p)
call ExpatParserFree p
""")
    # A stop after the suspension, from the same handler, wins: the program stopped it.
    assert lines == ["start a", "start b", "0 1001 finished 1"]
