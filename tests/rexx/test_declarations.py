"""The declaration events added beside the seed's: XML declaration, skipped entity, element and
attribute-list declarations, and the full forms of the doctype start and the entity
declaration, in every handler mode; the short forms keep their arguments when both are set; and
external-entity parsers report them as their parent does."""

import pytest

from conftest import rexx_string
from test_events import handler_argument, reporter

MODES = ["label", "instore", "external"]

SUBSET = ('<!ELEMENT a (#PCDATA|b)*><!ELEMENT b (c,(d|e)+)?><!ELEMENT c EMPTY>'
          '<!ELEMENT d ANY><!ELEMENT e (#PCDATA)><!ELEMENT f ((g?,h*)|i+)>'
          '<!ATTLIST a x CDATA #REQUIRED y (p|q) "p" z ID #IMPLIED w CDATA #FIXED "k">'
          '<!ENTITY i "v&#38;w"><!ENTITY % pe "x"><!ENTITY u SYSTEM "u.gif" NDATA gif>'
          '<!ENTITY ex PUBLIC "pub" "ex.xml">')

# id, setter, document, expected lines (the reporter's: tag, arg(), [value] or - per argument).
KINDS = [
    ("xml-declaration", "ExpatSetXmlDeclHandler",
     '<?xml version="1.0" encoding="ISO-8859-1" standalone="yes"?><a/>',
     ["decl 4 [H] [1.0] [ISO-8859-1] [1]"]),
    ("xml-declaration-short", "ExpatSetXmlDeclHandler", '<?xml version="1.0" standalone="no"?><a/>',
     ["decl 4 [H] [1.0] - [0]"]),
    ("no-xml-declaration", "ExpatSetXmlDeclHandler", "<a/>", []),
    ("skipped", "ExpatSetSkippedEntityHandler",
     '<!DOCTYPE a SYSTEM "a.dtd"><a>&one;<b t="x"/>&two;</a>',
     ["decl 3 [H] [one] [0]", "decl 3 [H] [two] [0]"]),
    ("element-declarations", "ExpatSetElementDeclHandler", f"<!DOCTYPE a [{SUBSET}]><a x='1'/>",
     ["decl 3 [H] [a] [(#PCDATA|b)*]", "decl 3 [H] [b] [(c,(d|e)+)?]", "decl 3 [H] [c] [EMPTY]",
      "decl 3 [H] [d] [ANY]", "decl 3 [H] [e] [(#PCDATA)]", "decl 3 [H] [f] [((g?,h*)|i+)]"]),
    ("attribute-declarations", "ExpatSetAttlistDeclHandler", f"<!DOCTYPE a [{SUBSET}]><a x='1'/>",
     ["decl 6 [H] [a] [x] [CDATA] - [1]", "decl 6 [H] [a] [y] [(p|q)] [p] [0]",
      "decl 6 [H] [a] [z] [ID] - [0]", "decl 6 [H] [a] [w] [CDATA] [k] [1]"]),
    ("doctype-full", "ExpatSetStartDoctypeDeclHandler",
     '<!DOCTYPE a PUBLIC "pub" "a.dtd" [<!ELEMENT a EMPTY>]><a/>',
     ["decl 5 [H] [a] [a.dtd] [pub] [1]"]),
    ("doctype-full-bare", "ExpatSetStartDoctypeDeclHandler", "<!DOCTYPE a><a/>",
     ["decl 5 [H] [a] - - [0]"]),
    ("entity-full", "ExpatSetEntityDeclHandler", f"<!DOCTYPE a [{SUBSET}]><a x='1'/>",
     ["decl 4 [H] [i] [0] [v&w]", "decl 4 [H] [pe] [1] [x]",
      "decl 8 [H] [u] [0] - - [u.gif] - [gif]", "decl 7 [H] [ex] [0] - - [ex.xml] [pub]"]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("setter,doc,expected", [k[1:] for k in KINDS], ids=[k[0] for k in KINDS])
def test_declaration_events(rexx, mode, setter, doc, expected):
    handler = handler_argument(rexx, mode, "decl", reporter("decl"))
    lines = rexx.ok(f"""
p = ExpatParserCreate()
say 'handle' p
say 'set' {setter}(p, {handler})
say 'parse' ExpatParse(p, {rexx_string(doc)}, 0)
say 'cleared' {setter}(p)
call ExpatParserReset p
say 'again' ExpatParse(p, {rexx_string(doc)}, 0)
""".replace("'handle' p", "p"))
    handle = lines[0]
    lines = [line.replace(handle, "H") for line in lines[1:]]
    assert lines == ["set 3"] + expected + ["parse 1", "cleared 0", "again 1"]


def test_short_and_full_forms_both_run_short_first(rexx):
    short = rexx.label("Short", "say 'short' arg()")
    full = rexx.label("Full", "say 'full' arg()")
    end = rexx.label("End", "say 'end' arg()")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetStartDoctypeDeclHandler p, {full}
call ExpatSetDoctypeDeclHandler p, {short}, {end}
call ExpatSetEntityDeclHandler p, {full}
call ExpatSetInternalParsedEntityDeclHandler p, {short}
say ExpatParse(p, '<!DOCTYPE a SYSTEM "s" [<!ENTITY i "v"><!ENTITY % p "v">]><a/>', 0)
call ExpatSetDoctypeDeclHandler p
q = ExpatParserCreate()
call ExpatSetStartDoctypeDeclHandler q, {full}
call ExpatSetDoctypeDeclHandler q, {short}
call ExpatSetDoctypeDeclHandler q
call ExpatSetInternalParsedEntityDeclHandler q, {short}
call ExpatSetInternalParsedEntityDeclHandler q
say ExpatParse(q, '<!DOCTYPE a [<!ENTITY i "v">]><a/>', 0)
""")
    # Setting or clearing one form leaves the other registered.
    assert lines == ["short 2", "full 5", "short 3", "full 4", "full 4", "end 1", "1",
                     "full 5", "1"]


@pytest.mark.parametrize("mode", MODES)
def test_external_entity_parsers_report_the_new_events(rexx, mode):
    decl = handler_argument(rexx, mode, "decl", "say 'decl' arg(2, 'E') arg(3) arg(4)")
    start = handler_argument(rexx, mode, "start", "say 'start' arg(2)")
    ref = handler_argument(rexx, mode, "ref", """
c = ExpatExternalEntityParserCreate(arg(1), arg(2), '')
say 'child' ExpatParse(c, '<?xml encoding="UTF-8"?><x:in xmlns:x="urn:i"/>', 0)
call ExpatParserFree c
return 1""")
    lines = rexx.ok(f"""
p = ExpatParserCreate(, '|')
say ExpatSetReturnNSTriplet(p, 1)
call ExpatSetXmlDeclHandler p, {decl}
call ExpatSetElementHandler p, {start}
call ExpatSetExternalEntityRefHandler p, {ref}
say ExpatParse(p, '<?xml version="1.0"?><!DOCTYPE a [<!ENTITY e SYSTEM "e.xml">]><a>&e;</a>', 0)
""")
    # The child gets the text declaration (no version) and names in triplets, as its parent.
    assert lines == ["0", "decl 1  -1", "start a", "decl 0 UTF-8 -1", "start urn:i|in|x",
                     "child 1", "1"]
