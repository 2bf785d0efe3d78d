"""The Expat in use (version, features), the billion-laughs limits, the foreign DTD, namespace
triplets and the input context: what each answers, when Expat refuses it, and hostile calls."""

import ctypes
import ctypes.util

import pytest

import wine
from conftest import SOURCE_DIR, rexx_string
from test_suspend import start_handler


def expat_version():
    """The Expat the package under test carries: the platform's, or the Windows DLL's own (built
    from the vendored tarball)."""
    if wine.ENABLED:
        tarball = next((SOURCE_DIR / "third_party").glob("expat-*.tar.gz"))
        return "expat_" + tarball.name[len("expat-"):-len(".tar.gz")]
    lib = ctypes.CDLL(ctypes.util.find_library("expat"))
    lib.XML_ExpatVersion.restype = ctypes.c_char_p
    return lib.XML_ExpatVersion().decode()


def test_version_and_features_are_those_of_the_expat_in_use(rexx):
    lines = rexx.ok("""
say ExpatExpatVersion()
say ExpatExpatVersionInfo()
say ExpatGetFeatureList()
say try('ExpatExpatVersion(1)') try('ExpatExpatVersionInfo(1)') try('ExpatGetFeatureList(x)')
""")
    version = expat_version()
    assert lines[0] == version
    assert lines[1] == version.split("_")[1].replace(".", " ")
    features = lines[2].split()
    assert "XML_DTD" in features and "XML_NS" in features
    assert "XML_BLAP_MAX_AMP=100" in features and "XML_BLAP_ACT_THRES=8388608" in features
    assert lines[3] == "ERROR 40 ERROR 40 ERROR 40"


AMPLIFY = "ExpatSetBillionLaughsAttackProtectionMaximumAmplification"
THRESHOLD = "ExpatSetBillionLaughsAttackProtectionActivationThreshold"


@pytest.mark.parametrize("call,answer", [
    (f"{AMPLIFY}(p, 250)", "1"), (f"{AMPLIFY}(p, ' 1.5 ')", "1"), (f"{AMPLIFY}(p, '1E4')", "1"),
    (f"{AMPLIFY}(p, 1)", "1"), (f"{AMPLIFY}(p, 0.5)", "0"), (f"{AMPLIFY}(p, -3)", "0"),
    (f"{AMPLIFY}(p, 'nan')", "0"), (f"{AMPLIFY}(p, '1E999')", "ERROR 40"),
    (f"{AMPLIFY}(p, 'many')", "ERROR 40"), (f"{AMPLIFY}(p, '')", "ERROR 40"),
    (f"{AMPLIFY}(p)", "ERROR 40"), (f"{AMPLIFY}(p, 2, 3)", "ERROR 40"),
    (f"{AMPLIFY}(0, 2)", "ERROR 40"),
    (f"{THRESHOLD}(p, 0)", "1"), (f"{THRESHOLD}(p, 18446744073709551615)", "1"),
    (f"{THRESHOLD}(p, 18446744073709551616)", "ERROR 40"), (f"{THRESHOLD}(p, -1)", "ERROR 40"),
    (f"{THRESHOLD}(p, 1.5)", "ERROR 40"), (f"{THRESHOLD}(p, 'x')", "ERROR 40"),
    (f"{AMPLIFY}(c, 2)", "0"), (f"{THRESHOLD}(c, 2)", "0"),  # the root parser's limits hold
])
def test_limit_arguments(rexx, call, answer):
    lines = rexx.ok(f"""
p = ExpatParserCreate()
c = ExpatExternalEntityParserCreate(p, 'e', '')
say try({rexx_string(call)})
call ExpatParserFree c
call ExpatParserFree p
""")
    assert lines == [answer]


def laughs(refs):
    return ('<!DOCTYPE a [<!ENTITY x "' + "x" * 1000 + '"><!ENTITY y "' + "&x;" * refs
            + '">]><a>&y;&y;</a>')


@pytest.mark.parametrize("settings,answer", [
    ("", "0 43"),  # 20 MB from 30 kB: past both defaults
    (f"call {AMPLIFY} p, 1000", "1 0"),
    (f"call {THRESHOLD} p, 100000000", "1 0"),
    (f"call {THRESHOLD} p, 100000000; call ExpatParserReset p", "0 43"),
])
def test_limits_let_a_legitimate_large_expansion_through(rexx, settings, answer):
    # The document comes from a file: Regina 3.9.6 (Windows) refuses a program line this long.
    rexx.write("laughs.xml", laughs(10000))
    lines = rexx.ok(f"""
doc = charin('laughs.xml', 1, chars('laughs.xml'))
p = ExpatParserCreate()
{settings}
say ExpatParse(p, doc, 0) ExpatGetErrorCode(p)
call ExpatParserFree p
""")
    assert lines == [answer]


def test_an_external_entity_parser_counts_with_its_roots_limits(rexx):
    ref = rexx.label("OnRef", f"""
c = ExpatExternalEntityParserCreate(arg(1), arg(2), '')
say 'child' ExpatParse(c, {rexx_string('<b>' + '&y;' * 3 + '</b>')}, 0) ExpatGetErrorCode(c)
call ExpatParserFree c
return 1""")
    doc = ('<!DOCTYPE a [<!ENTITY x "' + "x" * 1000 + '"><!ENTITY y "' + "&x;" * 5000
           + '"><!ENTITY e SYSTEM "e.xml">]><a>&e;</a>')
    lines = rexx.ok(f"""
do amplification = 100 to 1000 by 900
  p = ExpatParserCreate()
  call ExpatSetExternalEntityRefHandler p, {ref}
  call {AMPLIFY} p, amplification
  say ExpatParse(p, {rexx_string(doc)}, 0) ExpatGetErrorCode(p)
  call ExpatParserFree p
end
""")
    # The child's expansion counts for its root too, which then stops at its next token.
    assert lines == ["child 0 43", "0 43", "child 1 0", "1 0"]


@pytest.mark.parametrize("function", ["ExpatUseForeignDTD", "ExpatSetReturnNSTriplet"])
def test_settings_taken_only_before_a_document(rexx, function):
    inside = rexx.label("Inside", f"say 'inside' {function}(arg(1), 1)")
    lines = rexx.ok(f"""
p = ExpatParserCreate(, '|')
call ExpatSetElementHandler p, {inside}
say 'before' {function}(p, 1) {function}(p, 0)
say ExpatParse(p, '<a>', 1)
say 'between' {function}(p, 1)
say ExpatParse(p, '</a>', 0)
say 'after reset' ExpatParserReset(p) {function}(p, 1)
say try('{function}(p)') try('{function}(p, "")') try('{function}(0, 1)') try('{function}(p, 1, 1)')
call ExpatParserFree p
""")
    assert lines == ["before 0 0", "inside 26", "1", "between 26", "1", "after reset 1 0",
                     "ERROR 40 ERROR 40 ERROR 40 ERROR 40"]


def test_foreign_dtd_is_asked_for_only_when_set(rexx):
    ref = rexx.label("OnRef", "say 'asked' arg(2, 'E') arg(3, 'E') arg(4, 'E') arg(5, 'E'); return 1")
    lines = rexx.ok(f"""
do use = 1 to 0 by -1
  p = ExpatParserCreate()
  call ExpatSetExternalEntityRefHandler p, {ref}
  call ExpatSetParamEntityParsing p, 'XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE'
  call ExpatUseForeignDTD p, use
  say use ExpatParse(p, '<a/>', 0)
  call ExpatParserFree p
end
""")
    assert lines == ["asked 0 0 0 0", "1 1", "0 1"]


MODES = ["label", "instore", "external", "label-beside-instore"]


@pytest.mark.parametrize("mode", MODES)
def test_input_context_gives_each_events_markup(rexx, mode):
    start = start_handler(rexx, mode, """
parse value ExpatGetInputContext(arg(1)) with offset ' ' text
if text == '' then say 'start' arg(2) 'no context'
else say 'start' arg(2) substr(text, offset + 1, ExpatGetCurrentByteCount(arg(1)))""")
    lines = rexx.ok(f"""
p = ExpatParserCreate()
{start}
say ExpatParse(p, '<list><item n="1"/>', 1) ExpatParse(p, '<item  n = "2" /></list>', 0)
say 'outside "'ExpatGetInputContext(p)'"' try('ExpatGetInputContext()') try('ExpatGetInputContext(p, 1)')
call ExpatParserFree p
say try('ExpatGetInputContext(p)')
""")
    if mode == "label-beside-instore":
        # Those labels run once Expat has moved on: there is no context to give.
        events = ["start list no context", "start item no context", "start item no context"]
    else:
        events = ["start list <list>", 'start item <item n="1"/>', 'start item <item  n = "2" />']
    assert lines == events + ["1 1", 'outside ""  ERROR 40 ERROR 40'.replace("  ", " "),
                              "ERROR 40"]
