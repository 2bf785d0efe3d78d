"""gendoc.py KIND SIZE FILE: writes a generated document.

items N      <doc>, then N lines <item>text</item>, then </doc>: four events a line (start,
             text, end, the newline), each a handle and one short value for a procedure.
records MB   records of about 1.1 KB until the file holds MB megabytes (10**6 bytes): a record
             has attributes, a short and a long text (about 1 000 characters), nine events.
sum N        N records of about 100 bytes for the sum job: <rec id=".."> with <name>, <qty>
             (a whole number below 10 000), <price> and <tag>; 500 000 make about 50 MB, and
             the sum of their quantities is past Rexx's default 9 digits.
rss N        an RSS 2.0 feed of N items for the RSS-to-CSV job: titles with entities and
             character references, multi-byte text, commas and double quotes, every seventh
             item without a title, descriptions in CDATA (some over two lines), and elements
             the job leaves out (the channel's own title, guid, category).
"""
import sys

WORDS = ("quill ink parchment scribe margin folio vellum rubric gloss codex lectern "
         "binding spine colophon catchword quire").split()


def body(n):
    words = []
    length = 0
    i = n
    while length < 1000:
        w = WORDS[i % len(WORDS)]
        words.append(w)
        length += len(w) + 1
        i = (i * 7 + 3) % 1000003
    return " ".join(words)


def items(out, count):
    out.write("<doc>\n")
    line = "<item>text</item>\n"
    block = line * 1000
    for _ in range(count // 1000):
        out.write(block)
    out.write(line * (count % 1000))
    out.write("</doc>\n")


def records(out, megabytes):
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<records>\n')
    target = megabytes * 10**6
    written = 0
    n = 0
    while written < target:
        n += 1
        record = (f'<rec id="r{n}" kind="k{n % 7}"><name>Record {n}</name>'
                  f"<body>{body(n)}</body></rec>\n")
        out.write(record)
        written += len(record)
    out.write("</records>\n")


def sum_records(out, count):
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<records>\n')
    lines = []
    for n in range(1, count + 1):
        qty = (n * 7919 + 13) % 10000
        lines.append(f'<rec id="r{n}"><name>Record {n}</name><qty>{qty}</qty>'
                     f'<price>{n % 997}.{n % 100:02d}</price><tag>{WORDS[n % len(WORDS)]}</tag>'
                     '</rec>\n')
        if len(lines) == 1000:
            out.write("".join(lines))
            lines = []
    out.write("".join(lines))
    out.write("</records>\n")


TITLES = ("Caf&#233; &amp; cr&#xE8;me {n}", "Entry {n}, with a comma",
          "The \u201cquoted\u201d \"{n}\"", "\u65e5\u672c\u8a9e {n} \u2014 na\u00efve",
          "Less &lt;than&gt; {n}", "Plain entry {n}")


def rss(out, count):
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0">\n<channel>\n'
              "<title>Quillmark &amp; friends</title>\n<link>https://example.org/</link>\n"
              "<description>A generated feed</description>\n")
    parts = []
    for n in range(1, count + 1):
        parts.append("<item>\n")
        if n % 7:
            parts.append("  <title>" + TITLES[n % len(TITLES)].format(n=n) + "</title>\n")
        parts.append(f"  <link>https://example.org/e/{n}?a=1&amp;b={n % 13}</link>\n"
                     f"  <guid>e{n}</guid>\n  <category>{WORDS[n % len(WORDS)]}</category>\n")
        if n % 5 == 0:
            text = f'<p>Line one of {n}, "bold"</p>\n<p>line two \u00e9t\u00e9</p>'
        else:
            text = f"<p>Summary of entry {n} & more</p>"
        parts.append(f"  <description><![CDATA[{text}]]></description>\n</item>\n")
        if len(parts) >= 4000:
            out.write("".join(parts))
            parts = []
    out.write("".join(parts))
    out.write("</channel>\n</rss>\n")


def main():
    kind, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "w", encoding="utf-8") as out:
        {"items": items, "records": records, "sum": sum_records, "rss": rss}[kind](out, size)


main()
