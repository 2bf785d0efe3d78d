"""rss_pyexpat.py FILE: the RSS-to-CSV job with Python's pyexpat, in 64 KiB pieces."""
import csv
import sys
import xml.parsers.expat

FIELDS = ("title", "link", "description")
out = csv.writer(open(sys.stdout.fileno(), "w", encoding="utf-8", newline="", closefd=False),
                 lineterminator="\n")
out.writerow(FIELDS)
in_item = False
field = None
parts = []
item = {}


def start(name, attributes):
    global in_item, field, item
    if in_item:
        if name in FIELDS:
            field = name
            parts.clear()
    elif name == "item":
        in_item = True
        item = {}


def text(data):
    if field:
        parts.append(data)


def end(name):
    global in_item, field
    if field:
        item[field] = "".join(parts)
        field = None
    elif in_item and name == "item":
        out.writerow([item.get(f, "") for f in FIELDS])
        in_item = False


p = xml.parsers.expat.ParserCreate()
p.StartElementHandler = start
p.EndElementHandler = end
p.CharacterDataHandler = text
with open(sys.argv[1], "rb") as f:
    while piece := f.read(65536):
        p.Parse(piece, False)
p.Parse(b"", True)
