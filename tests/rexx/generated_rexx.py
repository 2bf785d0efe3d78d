"""Seeded random Rexx programs for holding the package's reading of source against Regina.

program(rng) answers a small valid program (nested IF/THEN/ELSE, DO/END, SELECT/WHEN/
OTHERWISE, labels in every place Regina takes one, some written as strings, comments of both
kinds with odd endings, continuations, semicolons and line ends of every kind) and the names
of its labels. Every path through it ends: conditions are 0 or 1, every DO runs at most once,
every SELECT has an OTHERWISE, and nothing in it exits, returns or calls.

noise(rng) answers text of blanks, separators, continuations and comments in which a clause
may or may not stand, hidden in a comment or not: in-store source for the "holds a clause"
check.
"""

# Blanks between the tokens of a clause: they end no clause.
BLANKS = [" ", "  ", "\t", " /* c */ ", "/*c*/", " /* a /* nested */ b */ ", " /* across\nlines */ ",
          "-- c\t", "-- c\f", "-- c\v", " -- to a tab\t ", ",\n ", " ,\n  ", ", /* c */\n ",
          ", -- c\n ", ",\r\n ", ",/*\n*/\n "]
# (A continued line's next line starts with a blank: LF then CR would be one line end.)
# What ends a clause.
ENDS = ["\n", "\n", ";", " ;", "\r\n", "\r", "\n\r", "; -- c\n", " -- c\n", " -- c\r",
        " /* c */\n", "\n\n", ";\n", " -- c\r\n"]


class Program:
    def __init__(self, rng, max_depth=3):
        self.rng = rng
        self.max_depth = max_depth
        self.parts = []
        self.labels = []

    def blank(self):
        return self.rng.choice(BLANKS) if self.rng.random() < 0.3 else " "

    def end(self):
        return self.rng.choice(ENDS)

    def label(self):
        # Now and then a name that an earlier label has: the first one counts.
        if self.labels and self.rng.random() < 0.08:
            name = self.rng.choice(self.labels)
        else:
            name = f"L{len(self.labels)}"
            name = "".join(c.lower() if self.rng.random() < 0.3 else c for c in name)
        self.labels.append(name.upper())
        form = self.rng.random()
        if form < 0.15:
            text = f"'{name}'"
        elif form < 0.25:
            text = f'"{name}"'
        else:
            text = name
        colon = self.blank() if self.rng.random() < 0.2 else ""
        return text + colon + ":" + (self.blank() if self.rng.random() < 0.5 else " ")

    def labels_here(self, chance=0.35):
        """Labels (and empty clauses) where the grammar takes them."""
        out = ""
        while self.rng.random() < chance:
            if self.rng.random() < 0.8:
                out += self.label()
            if self.rng.random() < 0.5:
                out += self.end()
        return out

    def simple(self):
        b = self.blank
        return self.rng.choice([
            "nop", f"x{b()}={b()}1", f"y = 'then'{b()}||{b()}'do'", "x = 1 + 1",
            f"nop{b()}", "z = 'a:' || 'end'", f"t{b()}={b()}'if'",
        ])

    def condition(self):
        b = self.blank
        return self.rng.choice(["1", "0", f"1{b()}={b()}1", f"'a'{b()}<>{b()}'b'", "(0)"])

    def statement(self, depth):
        """A statement and what ends it (an IF ends with its last branch)."""
        r = self.rng.random()
        if depth >= self.max_depth or r < 0.35:
            return self.simple() + self.end() + self.labels_here()
        if r < 0.65:
            return self.if_statement(depth)
        if r < 0.82:
            return self.do_statement(depth)
        return self.select_statement(depth)

    def then(self):
        """THEN on the condition's line, or on a line of its own with labels before it."""
        if self.rng.random() < 0.5:
            return self.blank() + "then" + self.blank()
        return self.end() + self.labels_here(0.5) + "then" + self.blank()

    def branch(self, depth):
        before = self.labels_here() if self.rng.random() < 0.5 else self.end() + self.labels_here()
        return before + self.statement(depth + 1)

    def if_statement(self, depth):
        text = "if" + self.blank() + self.condition() + self.then() + self.branch(depth)
        if self.rng.random() < 0.5:
            text += "else" + self.blank() + self.branch(depth)
        return text

    def do_statement(self, depth):
        head = self.rng.choice(["do", "do 1", "do while 0", "do i = 1 to 1"])
        body = "".join(self.statement(depth + 1) for _ in range(self.rng.randrange(0, 3)))
        return (head + self.end() + self.labels_here() + body + "end" + self.end() +
                self.labels_here())

    def select_statement(self, depth):
        text = "select" + self.end() + self.labels_here()
        for _ in range(self.rng.randrange(1, 3)):
            text += "when" + self.blank() + self.condition() + self.then() + self.branch(depth)
        text += "otherwise" + self.rng.choice([" ", self.end()]) + self.labels_here()
        text += "".join(self.statement(depth + 1) for _ in range(self.rng.randrange(0, 2)))
        return text + "end" + self.end() + self.labels_here()

    def build(self, statements):
        text = self.labels_here()
        for _ in range(statements):
            text += self.statement(0)
        return text


def program(rng, statements=4):
    """(text, label names upper-cased in source order, duplicates included)."""
    p = Program(rng)
    text = p.build(statements)
    return text, p.labels


NOISE = [" ", "\t", ";", ",", "\n", "\r", "\r\n", "\f", "\v", "/* c */", "/* a\nb */",
         "/* /* n */ */", "-- c", "-- c\n", "-- c\r", "-- c\t", "-- c\f", "-- c\v",
         "-- c\x01", "-- c\x80", ", -- c\n", ",\n"]
CLAUSES = ["say 'ran'", "L:", "'L':", "nop", "say'ran'"]


def noise(rng):
    """In-store source: separators, blanks and comments, a clause now and then."""
    text = "#!/usr/bin/regina\n" if rng.random() < 0.15 else ""
    for _ in range(rng.randrange(1, 8)):
        if rng.random() < 0.15:
            text += rng.choice(CLAUSES)
        else:
            text += rng.choice(NOISE)
    if rng.random() < 0.1:
        text += "\x1a"
    return text
