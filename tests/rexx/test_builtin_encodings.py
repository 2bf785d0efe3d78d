"""Encodings Expat does not know, decoded without a handler from what the platform's converter
knows (glibc's iconv; the Windows code pages under wine), checked against Python's codecs.

Many documents go through one Rexx program (BATCH): each case is a line of cases.txt, and the
program says for each how the parse ended and the hex of the character data it received.
"""

import codecs
import ctypes
import ctypes.util
import errno
import re
import subprocess

import pytest

import conftest
import wine

# Each line of cases.txt: number, how the encoding is given (decl: the document declares it;
# create: ExpatParserCreate; set: ExpatSetEncoding; off: declared, built-in decoding switched
# off), the encoding, the document's file, the piece size (0: one piece).
BATCH = """
do while lines('cases.txt') > 0
  parse value linein('cases.txt') with n how name file size .
  text = ''
  if how = 'create' then p = ExpatParserCreate(name)
  else p = ExpatParserCreate()
  if how = 'set' then call ExpatSetEncoding p, name
  if how = 'off' then call ExpatSetBuiltinEncodings p, 0
  call ExpatSetCharacterDataHandler p, 'OnText', , 'internal'
  doc = charin(file, 1, chars(file))
  call stream file, 'c', 'close'
  if size = 0 then ok = ExpatParse(p, doc, 0)
  else do i = 1 to length(doc) by size
    ok = ExpatParse(p, substr(doc, i, size), i + size <= length(doc))
    if \\ok then leave
  end
  say n ok '['c2x(text)']' ExpatErrorString(ExpatGetErrorCode(p))
  call ExpatParserFree p
end
exit 0
OnText: text = text || arg(2); return
"""

# Why a test that gathers text in a label does not apply to ooRexx.
SHARED = f"Regina only: {conftest.LABELS}, and shares variables with it"
SHARES = pytest.mark.regina_only(f"{conftest.LABELS}, and shares variables with it")

XML_NAME = re.compile(r"[A-Za-z][A-Za-z0-9._-]*")


def run_batch(rexx, cases, valgrind=False):
    """cases: (how, encoding, document bytes, piece size). Answers (ok, text, error) for each,
    text decoded from the UTF-8 the handler received."""
    if conftest.OOREXX:
        pytest.skip(SHARED)
    lines = []
    for n, (how, name, body, size) in enumerate(cases):
        path = rexx.folder / f"doc{n}.xml"
        if how in ("decl", "off"):
            body = f'<?xml version="1.0" encoding="{name}"?>'.encode() + body
        path.write_bytes(body)
        lines.append(f"{n} {how} {name} {conftest.rexx_path(path)} {size}")
    (rexx.folder / "cases.txt").write_text("\n".join(lines) + "\n")
    out = rexx.ok(BATCH, timeout=900, valgrind=valgrind)
    results = {}
    for line in out:
        m = re.fullmatch(r"(\d+) ([01]) \[([0-9A-F]*)\] ?(.*)", line)
        assert m, line
        results[int(m[1])] = (m[2] == "1", bytes.fromhex(m[3]).decode("utf-8"), m[4])
    assert sorted(results) == list(range(len(cases)))
    return [results[n] for n in range(len(cases))]


def xml_char(c):
    o = ord(c)
    return o in (9, 10) or 0x20 <= o <= 0xD7FF or 0xE000 <= o <= 0xFFFD


def python_knows(name):
    try:
        codecs.lookup(name)
        return True
    except LookupError:
        return False


def python_char(name, data):
    """Python's decoding of data as one character, or None."""
    try:
        text = data.decode(name)
    except UnicodeDecodeError:
        return None
    return text if len(text) == 1 else None


# ---- glibc's converter, asked directly ------------------------------------------------------

class Glibc:
    """glibc's iconv through ctypes: what the platform's converter makes of bytes on their own."""

    def __init__(self):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        libc.iconv_open.restype = ctypes.c_void_p
        libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        libc.iconv.restype = ctypes.c_size_t
        pointer = ctypes.POINTER(ctypes.c_char_p)
        size = ctypes.POINTER(ctypes.c_size_t)
        libc.iconv.argtypes = [ctypes.c_void_p, pointer, size, pointer, size]
        libc.iconv_close.argtypes = [ctypes.c_void_p]
        self.libc = libc

    def names(self):
        listing = subprocess.run(["iconv", "-l"], capture_output=True, text=True,
                                 check=True).stdout
        return [n.strip().rstrip("/") for n in listing.replace(",", "\n").split("\n")
                if n.strip()]

    def decoder(self, name):
        cd = self.libc.iconv_open(b"UTF-32LE", name.encode())
        assert cd not in (None, ctypes.c_void_p(-1).value), name
        return cd

    def close(self, cd):
        self.libc.iconv_close(cd)

    def decode(self, cd, data):
        """The text of data, "incomplete" for the start of a sequence, or None."""
        libc = self.libc
        source = ctypes.create_string_buffer(data, len(data))
        target = ctypes.create_string_buffer(16 * len(data) + 16)
        inp, inl = ctypes.c_char_p(ctypes.addressof(source)), ctypes.c_size_t(len(data))
        outp, outl = ctypes.c_char_p(ctypes.addressof(target)), ctypes.c_size_t(len(target))
        failed = ctypes.c_size_t(-1).value
        ok = libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inl), ctypes.byref(outp),
                        ctypes.byref(outl)) != failed
        error = ctypes.get_errno()
        if ok:
            ok = libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outl)) != failed
        libc.iconv(cd, None, None, None, None)
        if not ok:
            return "incomplete" if error == errno.EINVAL else None
        return target.raw[:len(target) - outl.value].decode("utf-32-le")


# What Expat requires of a description: the ASCII characters that mean something in markup
# stand for themselves, and no other byte stands for one of them.
MARKUP = {c for c in "\t\n\r" + "".join(map(chr, range(0x20, 0x7F))) if c not in "$@\\^`{}~"}


def keeps_markup(table):
    return all(table[b] == chr(b) for b in range(128) if chr(b) in MARKUP) and not any(
        c in MARKUP and c != chr(b) for b, c in enumerate(table) if c)


# ---- every single-byte encoding the platform knows ------------------------------------------

@pytest.mark.skipif(wine.ENABLED, reason="the list and the tables are glibc's")
def test_every_single_byte_encoding_iconv_knows(rexx):
    glibc = Glibc()
    cases, expected = [], []
    for name in glibc.names():
        cd = glibc.decoder(name)
        table = [glibc.decode(cd, bytes([b])) for b in range(256)]
        glibc.close(cd)
        if any(t == "incomplete" or (t is not None and len(t) != 1) for t in table):
            continue  # not single-byte
        # The reference: Python's table where Python knows the name. Where the two tables
        # disagree (some EBCDIC pages, CP856's controls, TIS-620's C1 bytes, a few Mac
        # characters) the document reads the platform's table.
        if python_knows(name):
            python = [python_char(name, bytes([b])) for b in range(256)]
            reference = [p if p == t else t for p, t in zip(python, table)]
        else:
            reference = table
        body = bytes(b for b in range(256) if reference[b] and xml_char(reference[b])
                     and reference[b] <= "\uffff" and chr(b) not in "<&\r")
        text = "".join(reference[b] for b in body)
        # Names the XML declaration cannot carry are given at creation.
        how = "decl" if XML_NAME.fullmatch(name) else "create"
        cases.append((how, name, b"<a>" + body + b"</a>", 0))
        expected.append((True, text, "") if keeps_markup(table) else
                        (False, "", "unknown encoding"))
    assert len(cases) > 500  # the listing was read: glibc knows hundreds of these
    results = run_batch(rexx, cases)
    wrong = [(case[1], got, want) for case, got, want in zip(cases, results, expected)
             if got != want]
    assert wrong == []
    # and the Python comparison was not empty
    assert sum(1 for case in cases if python_knows(case[1])) > 200


# ---- multi-byte encodings --------------------------------------------------------------------

# Windows knows these under its own code pages: 932, 20932, 949, 936, 950.
MULTI_BYTE = ["Shift_JIS", "CP932", "EUC-JP", "EUC-KR", "GBK", "CP936", "Big5", "CP949"]
# Python's names for the code pages Windows reads these names with, where they differ.
WINDOWS_PAGES = {"Shift_JIS": "cp932", "EUC-KR": "cp949", "Big5": "cp950"}


def reference(name):
    """The Python codec that reads name as the platform's converter does."""
    return WINDOWS_PAGES.get(name, name) if wine.ENABLED else name


def sequences_of(name, glibc=None):
    """Three characters of every first byte's range (the first, middle and last valid trail),
    each as Python decodes it and, on Linux, as glibc does too."""
    cd = glibc.decoder(name) if glibc else None
    codec = reference(name)
    chosen = []
    for lead in range(0x80, 0x100):
        found = []
        # EUC-JP's 0x8F starts three bytes (Windows' code page 20932 has none)
        if name == "EUC-JP" and lead == 0x8F and wine.ENABLED:
            continue
        tails = ([bytes([t, u]) for t in range(0xA1, 0xFF) for u in (0xA1, 0xC0, 0xFE)]
                 if name == "EUC-JP" and lead == 0x8F else [bytes([t]) for t in range(0x40, 0x100)])
        for tail in tails:
            seq = bytes([lead]) + tail
            c = python_char(codec, seq)
            if c is None or not xml_char(c) or ord(c) < 0x80 or python_char(codec, seq[:1]):
                continue
            if cd is not None and glibc.decode(cd, seq) != c:
                continue
            # Vendors' tables differ in the Private Use Area and in Big5's ETEN rows (Python's
            # cp950 reads kana at 0xC6A1-0xC8FE, wine's private-use characters).
            eten = name == "Big5" and 0xC6 <= lead <= 0xC8
            if cd is None and (0xE000 <= ord(c) <= 0xF8FF or eten):
                continue
            found.append(seq)
        if found:
            chosen += [found[0], found[len(found) // 2], found[-1]]
    if cd is not None:
        glibc.close(cd)
    return chosen


@pytest.fixture(scope="module")
def glibc():
    return None if wine.ENABLED else Glibc()


@pytest.mark.parametrize("size", [0, 1, 2, 3], ids=["one-piece", "bytes", "pairs", "threes"])
def test_multi_byte_encodings_from_every_range(rexx, glibc, size):
    # Cut into pieces of 1, 2 or 3 bytes the documents switch pieces inside sequences, and a
    # piece may end at a first byte.
    cases, expected = [], []
    for name in MULTI_BYTE:
        seqs = sequences_of(name, glibc)
        assert len(seqs) > 60, name  # every range of a double-byte set
        body = b"".join(seqs) + "ascii & \u00a0".encode(name, "replace").replace(b"&", b"&amp;")
        text = body.decode(reference(name)).replace("&amp;", "&")
        cases.append(("decl", name, b"<a>" + body + b"</a>", size))
        expected.append((True, text, ""))
    assert run_batch(rexx, cases) == expected


def test_repeated_sequences_decode_alike_in_names_and_text(rexx, glibc):
    # The package keeps the answer for each two-byte sequence once asked: the same bytes must
    # decode alike every time, in element names (which Expat asks about first) and in text, and
    # a pair that is no character stays malformed after its first byte has led a valid one.
    cases, expected = [], []
    for name in MULTI_BYTE:
        body = b"".join(sequences_of(name, glibc)[:40]) * 3
        tag = "\u4e2d".encode(name)  # a name character in every one of these sets
        cases.append(("decl", name, b"<" + tag + b">" + body + b"</" + tag + b">", 1))
        expected.append((True, body.decode(reference(name)), ""))
    assert run_batch(rexx, cases) == expected
    valid_then_invalid = [("Shift_JIS", b"\x81\x40", b"\x81\x20"),
                          ("EUC-KR", b"\xb0\xa1", b"\xb0\x20"), ("GBK", b"\x81\x40", b"\x81\x7f")]
    cases = [("decl", name, b"<a>" + good * 2 + bad + good + b"</a>", 0)
             for name, good, bad in valid_then_invalid]
    for (name, good, _), result in zip(valid_then_invalid, run_batch(rexx, cases)):
        assert result[0] is False and result[2] == "not well-formed (invalid token)", name
        assert result[1] == (good * 2).decode(reference(name)), (name, result)


# Each case: the encoding and bytes of character data that no character is made of. The first
# byte of a sequence takes the next byte whatever it is, "<" included.
INVALID = [
    ("Shift_JIS", b"\x81\x20"),     # a trail byte below the trail range
    ("Shift_JIS", b"\x81"),         # a first byte before "</a>": takes "<" as its trail
    ("Shift_JIS", b"\xa0"),         # a byte that starts nothing and is nothing
    ("CP932", b"\x81\x7f"),
    ("EUC-JP", b"\xa4\x41"),        # an ASCII trail
    ("EUC-JP", b"\x8f\xa1"),        # a three-byte sequence cut short
    ("EUC-JP", b"\xa9\xa1"),        # an unassigned row
    ("EUC-KR", b"\xb0\x41"),
    ("EUC-KR", b"\xff\xa1"),
    ("GBK", b"\x81\x7f"),
    ("GBK", b"\xff"),
    ("CP936", b"\xa1\x7f"),
    ("Big5", b"\xa1\x30"),
    ("Big5", b"\xf9\xfe\xa1"),      # a valid character, then a first byte cut short
    ("CP949", b"\xc9\x20"),
]


@pytest.mark.parametrize("size", [0, 1], ids=["one-piece", "bytes"])
def test_invalid_sequences_are_not_well_formed(rexx, size):
    def decodes(name, data):
        try:
            data.decode(reference(name))
            return True
        except UnicodeDecodeError:
            return False
    # Python agrees: no character. (Windows' code page 949 reads EUC-KR's invalid pairs.)
    invalid = [(name, bad) for name, bad in INVALID if not decodes(name, bad + b"<")]
    assert len(invalid) == len(INVALID) or wine.ENABLED
    cases = [("decl", name, b"<a>ok" + bad + b"</a>", size) for name, bad in invalid]
    for (name, bad), result in zip(invalid, run_batch(rexx, cases)):
        assert not result[0] and result[2] == "not well-formed (invalid token)", (name, bad)
        assert result[1].startswith("ok"), (name, bad)


# A first byte as the document's last byte: a character cut short, whole or in pieces. (A
# first byte that ends a piece and is completed by the next is tested above.) Which of its two
# errors Expat reports depends on where its buffer ends, as for a UTF-8 sequence cut short.
@pytest.mark.parametrize("size", [0, 1, 4])
def test_first_byte_at_the_end_of_the_document(rexx, size):
    cases = [("decl", name, b"<a>ok</a>" + lead, size)
             for name, lead in [("Shift_JIS", b"\x88"), ("EUC-JP", b"\xa4"),
                                ("GBK", b"\x81"), ("Big5", b"\xa4"), ("UTF-8", b"\xe3")]]
    results = run_batch(rexx, cases)
    for result in results:
        assert result[:2] == (False, "ok")
        assert result[2] in ("partial character", "not well-formed (invalid token)")
    if size in (0, 1):
        assert {r[2] for r in results} == {"partial character"}


# ---- names, and what is refused ------------------------------------------------------------

ENCODINGS_BY_NAME = [
    # (how, name, body, expected text or the error)
    ("decl", "windows-1252", b"<a>caf\xe9 \x80 \x9c</a>", "café € œ"),
    ("decl", "WINDOWS-1252", b"<a>\x93q\x94</a>", "“q”"),
    ("decl", "cp1252", b"<a>\x85</a>", "…"),
    ("decl", "latin2", b"<a>\xb1\xe6</a>", "ąć"),
    ("decl", "KOI8-R", b"<a>\xf0\xd2\xc9\xd7\xc5\xd4</a>", "Привет"),
    ("decl", "x-sjis", b"<a>\x93\xfa\x96\x7b</a>", "日本"),
    ("decl", "shift_jis", b"<a>\x93\xfa\x96\x7b</a>", "日本"),
    ("create", "Windows-1251", b"<a>\xcf\xf0\xe8</a>", "При"),
    ("set", "ISO-8859-7", b"<a>\xe1\xe2\xe3</a>", "αβγ"),
    ("create", "EUC-KR", b"<a>\xc7\xd1\xb1\xdb</a>", "한글"),
    ("set", "GBK", b"<a>\xd6\xd0\xce\xc4</a>", "中文"),
]


@pytest.mark.parametrize("valgrind", [False, True], ids=["plain", "valgrind"])
def test_encodings_by_name_and_how_they_are_given(rexx, valgrind):
    cases = [(how, name, body, 0) for how, name, body, _ in ENCODINGS_BY_NAME]
    results = run_batch(rexx, cases, valgrind=valgrind)
    assert results == [(True, text, "") for *_, text in ENCODINGS_BY_NAME]


# Expat's description cannot carry these: stateful encodings, lengths not told by the first
# byte, ASCII's markup standing for other characters; and names the converter does not know,
# or that carry its options.
REFUSED = ["ISO-2022-JP", "ISO-2022-KR", "UTF-7", "GB18030", "IBM037", "IBM930", "UCS-2",
           "UTF-32", "ISO646-DE", "x-no-such-encoding", "cp1252//IGNORE"]


@pytest.mark.skipif(wine.ENABLED, reason="glibc's names")
def test_encodings_the_description_cannot_carry_are_unknown(rexx):
    cases = [("create" if "/" in name else "decl", name, b"<a>abc</a>", 0) for name in REFUSED]
    cases.append(("off", "windows-1252", b"<a>abc</a>", 0))
    results = run_batch(rexx, cases)
    assert results == [(False, "", "unknown encoding")] * len(cases)


# ---- the program's handler, the setting, external entities ----------------------------------

CP1252_DOC = "'" + '<?xml version="1.0" encoding="windows-1252"?><a>caf' + "'" + " || 'E9'x || '</a>'"
SHOW = """say tag ok ExpatErrorString(ExpatGetErrorCode(p)) c2x(text)"""


def each(tags):
    """The head of a loop that runs its body once for each tag, with a new parser p."""
    return f"""tags = '{tags}'
do t = 1 to words(tags)
  tag = word(tags, t)
  text = ''
  p = ExpatParserCreate()"""


@SHARES
def test_the_programs_handler_takes_precedence(rexx):
    # The program's map makes 0xE9 U+0416 (Ж); an empty answer leaves the encoding unknown,
    # as it always did, though the platform knows it. Emptied, the slot gives way again.
    lines = rexx.ok(f"""
{each('map empty emptied')}
  if tag = 'map' then call ExpatSetUnknownEncodingHandler p, 'OnMap', , 'internal'
  if tag \\= 'map' then call ExpatSetUnknownEncodingHandler p, "return ''", , 1
  if tag = 'emptied' then call ExpatSetUnknownEncodingHandler p
  call ExpatSetCharacterDataHandler p, 'OnText', , 'internal'
  ok = ExpatParse(p, {CP1252_DOC}, 0)
  {SHOW}
  call ExpatParserFree p
end
exit
OnMap: return copies('.', 233) || '0x416'
OnText: text = text || arg(2); return
""")
    assert lines == ["map 1  636166D096", "empty 0 unknown encoding ", "emptied 1  636166C3A9"]


@SHARES
def test_the_setting_answers_what_it_replaced_and_external_parsers_inherit_it(rexx):
    # The entity is in Shift_JIS. Switched off before the parse, the parent's own encoding is
    # unknown; switched off after the parent's encoding was described, only the child's is.
    rexx.folder.joinpath("e.xml").write_bytes(
        '<?xml encoding="Shift_JIS"?><b>日本</b>'.encode("shift_jis"))
    doc = ("'<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
           "<!DOCTYPE a [<!ENTITY e SYSTEM \"e.xml\">]><a>' || '80'x || '&e;</a>'")
    lines = rexx.ok(f"""
{each('on off child-off')}
  if tag \\= 'on' then say 'was' ExpatSetBuiltinEncodings(p, 0) ExpatSetBuiltinEncodings(p, 0)
  call ExpatSetCharacterDataHandler p, 'OnText', , 'internal'
  call ExpatSetExternalEntityRefHandler p, 'OnEntity', , 'internal'
  if tag = 'child-off' then do
    ok = ExpatParse(p, left({doc}, 44), 1)  /* the declaration: the parent's encoding */
    say 'back' ExpatSetBuiltinEncodings(p, ' 7 ')
    ok = ExpatParse(p, substr({doc}, 45), 0)
  end
  else ok = ExpatParse(p, {doc}, 0)
  {SHOW}
  call ExpatParserFree p
end
exit
OnEntity:
  if tag = 'child-off' then call ExpatSetBuiltinEncodings p, 0
  c = ExpatExternalEntityParserCreate(arg(1), arg(2), '')
  entity = ExpatParse(c, charin(arg(4), 1, chars(arg(4))), 0)
  call stream arg(4), 'c', 'close'
  say 'entity' entity ExpatErrorString(ExpatGetErrorCode(c))
  call ExpatParserFree c
  return entity
OnText: text = text || arg(2); return
""")
    euro, nihon = "E282AC", "日本".encode().hex().upper()
    assert lines == [
        "entity 1 ", f"on 1  {euro}{nihon}",
        "was 1 0", "off 0 unknown encoding ",
        "was 1 0", "back 0", "entity 0 unknown encoding",
        f"child-off 0 error in processing external entity reference {euro}",
    ]


@pytest.mark.parametrize("call,answer", [
    ("ExpatSetBuiltinEncodings(p, 1)", "1"),
    ("ExpatSetBuiltinEncodings(p, 'off')", "1"),  # no digits: 0, off
    ("ExpatSetBuiltinEncodings(p)", "ERROR 40"),
    ("ExpatSetBuiltinEncodings(p, '')", "ERROR 40"),
    ("ExpatSetBuiltinEncodings(p, 1, 1)", "ERROR 40"),
    ("ExpatSetBuiltinEncodings('0x1', 1)", "ERROR 40"),
])
def test_setting_argument_rules(rexx, call, answer):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say try("{call}") ExpatSetBuiltinEncodings(p, 1)
""")
    on_after = "0" if "'off'" in call else "1"
    assert lines == [f"{answer} {on_after}"]


def test_setting_with_freed_and_zero_handles_and_from_inside_its_own_handler(rexx):
    on_start = rexx.label("OnStart", "say 'inside' ExpatSetBuiltinEncodings(arg(1), 0) "
                                     "ExpatSetBuiltinEncodings(arg(1), 0)")
    lines = rexx.ok(f"""
q = ExpatParserCreate()
call ExpatParserFree q
say try("ExpatSetBuiltinEncodings(q, 1)") try("ExpatSetBuiltinEncodings('0', 1)")
p = ExpatParserCreate()
call ExpatSetElementHandler p, {on_start}
say ExpatParse(p, '<?xml version="1.0" encoding="windows-1252"?><a>' || '80'x || '</a>', 0)
say ExpatSetBuiltinEncodings(p, 1)
""")
    # Switched off once the encoding is described, the setting changes nothing of this document.
    assert lines == ["ERROR 40 ERROR 40", "inside 1 0", "1", "0"]


def test_setting_from_inside_a_handler_of_its_own(rexx):
    # An in-store handler runs as a program of its own on a helper thread: the call reaches the
    # same parser there.
    lines = rexx.ok("""
p = ExpatParserCreate()
src = "say 'inside' ExpatSetBuiltinEncodings(arg(1), 0) ExpatSetBuiltinEncodings(arg(1), 1)"
call ExpatSetElementHandler p, src, , 1
say ExpatParse(p, '<?xml version="1.0" encoding="windows-1252"?><a>' || '80'x || '</a>', 0)
say ExpatSetBuiltinEncodings(p, 1)
""")
    assert lines == ["inside 1 0", "1", "1"]
