"""every_pyexpat.py FILE: a trivial handler on every event with Python's pyexpat (start and end
tags counted, bytes of text summed), in 64 KiB pieces."""
import sys
import xml.parsers.expat

tags = 0
size = 0


def tag(*_):
    global tags
    tags += 1


def text(data):
    global size
    size += len(data.encode())


p = xml.parsers.expat.ParserCreate()
p.StartElementHandler = tag
p.EndElementHandler = tag
p.CharacterDataHandler = text
with open(sys.argv[1], "rb") as f:
    while piece := f.read(65536):
        p.Parse(piece, False)
p.Parse(b"", True)
print(tags, size)
