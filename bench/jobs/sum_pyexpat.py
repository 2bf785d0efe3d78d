"""sum_pyexpat.py FILE: the sum job with Python's pyexpat, in 64 KiB pieces."""
import sys
import xml.parsers.expat

total = 0
in_qty = False
parts = []


def start(name, attributes):
    global in_qty
    if name == "qty":
        in_qty = True
        parts.clear()


def text(data):
    if in_qty:
        parts.append(data)


def end(name):
    global in_qty, total
    if in_qty:
        total += int("".join(parts))
        in_qty = False


p = xml.parsers.expat.ParserCreate()
p.StartElementHandler = start
p.EndElementHandler = end
p.CharacterDataHandler = text
with open(sys.argv[1], "rb") as f:
    while piece := f.read(65536):
        p.Parse(piece, False)
p.Parse(b"", True)
print(total)
