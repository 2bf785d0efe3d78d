"""ExpatParserReset: what a reset parser keeps (handlers in every mode, the variable-pool chain,
the built-in encodings setting, namespace triplets) and what returns to Expat's defaults (base,
parameter-entity parsing, encoding, a failed or suspended parse); and the calls it refuses."""

import pytest

from conftest import rexx_string
from test_events import handler_argument

MODES = ["label", "instore", "external"]


@pytest.mark.parametrize("mode", MODES)
def test_a_reset_parser_parses_the_next_document_with_its_handlers(rexx, mode):
    start = handler_argument(rexx, mode, "start",
                             "call ExpatGetVariablePool arg(1); say 'start' arg(2) kept; "
                             "if arg(2) == 'stop' then call ExpatStopParser arg(1), 1")
    lines = rexx.ok(f"""
kept = 'pool'
p = ExpatParserCreate(, '|')
call ExpatSetVariablePool p, 'KEPT'
call ExpatSetReturnNSTriplet p, 1
call ExpatSetElementHandler p, {start}
say ExpatParse(p, '<x:broken xmlns:x="urn:x">', 0) ExpatGetErrorCode(p)
say 'reset' ExpatParserReset(p) ExpatGetErrorCode(p) ExpatGetParsingStatus(p)
say ExpatParse(p, '<x:a xmlns:x="urn:x"><stop/><b/></x:a>', 0) ExpatGetParsingStatus(p)
say 'reset' ExpatParserReset(p) ExpatGetParsingStatus(p)
say ExpatParse(p, '<c/>', 0)
call ExpatParserFree p
""")
    # The events kept at the suspension are forgotten with it.
    assert lines == ["start urn:x|broken|x pool", "0 3", "reset 1 0 initialized 0",
                     "start urn:x|a|x pool", "start stop pool", "2 suspended 1",
                     "reset 1 initialized 0", "start c pool", "1"]


def test_expat_settings_return_to_their_defaults(rexx):
    ref = rexx.label("OnRef", "say 'ref' arg(4); return 1")
    lines = rexx.ok(f"""
p = ExpatParserCreate('US-ASCII')
call ExpatSetExternalEntityRefHandler p, {ref}
call ExpatSetBase p, 'http://x/'
call ExpatSetParamEntityParsing p, 'XML_PARAM_ENTITY_PARSING_ALWAYS'
call ExpatSetBuiltinEncodings p, 0
say ExpatParse(p, '<!DOCTYPE a SYSTEM "a.dtd"><a>' || 'e9'x || '</a>', 0) ExpatGetErrorCode(p)
say 'reset' ExpatParserReset(p, 'ISO-8859-1') 'base "'ExpatGetBase(p)'"'
say ExpatParse(p, '<!DOCTYPE a SYSTEM "a.dtd"><a>' || 'e9'x || '</a>', 0)
say 'reset' ExpatParserReset(p, '')
say ExpatParse(p, '<?xml version="1.0" encoding="koi8-r"?><a/>', 0) ExpatGetErrorCode(p)
call ExpatParserFree p
""")
    # The external subset is asked for before the reset only; the encoding given to the reset
    # reads the byte; the built-in encodings stay off.
    assert lines == ["ref a.dtd", "0 4", 'reset 1 base ""', "1", "reset 1", "0 18"]


def test_refused_resets(rexx):
    inside = rexx.label("Inside", "say 'inside' try('ExpatParserReset(arg(1))')")
    ref = rexx.label("OnRef", """
c = ExpatExternalEntityParserCreate(arg(1), arg(2), '')
say 'child' ExpatParserReset(c) 'parent' try('ExpatParserReset(arg(1))')
call ExpatParserFree c
return 1""")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetElementHandler p, {inside}
call ExpatSetExternalEntityRefHandler p, {ref}
say ExpatParse(p, '<!DOCTYPE a [<!ENTITY e SYSTEM "e">]><a>&e;</a>', 0)
c = ExpatExternalEntityParserCreate(p, 'e', '')
say 'with a child' try('ExpatParserReset(p)')
call ExpatParserFree c
say 'args' try('ExpatParserReset()') try('ExpatParserReset(p, , 1)') try('ExpatParserReset(0)')
call ExpatParserFree p
say 'freed' try('ExpatParserReset(p)')
""")
    assert lines == ["inside ERROR 40", "child 0 parent ERROR 40", "1",
                     "with a child ERROR 40", "args ERROR 40 ERROR 40 ERROR 40",
                     "freed ERROR 40"]


def test_reset_from_an_instore_handler_is_refused(rexx):
    source = rexx_string("say 'inside' try('ExpatParserReset(arg(1))')\nreturn\n"
                         + "try:\nparse arg __e\nsignal on syntax name __f\n"
                         + "interpret '__r =' __e\nreturn __r\n__f:\nreturn 'ERROR' rc")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
call ExpatSetElementHandler p, {source}, , 1
say ExpatParse(p, '<a/>', 0)
call ExpatParserFree p
""")
    assert lines == ["inside ERROR 40", "1"]
