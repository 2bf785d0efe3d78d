// Follows Regina's own two steps: its line reader (lexsrc.l, fill_buffer) turns comments into
// blanks, joins continued lines and keeps strings; its lexer and grammar (yaccsrc.y) then
// decide where clauses, groups and labels are. Only what places labels is kept: the clauses
// between are skipped, up to the THEN of an IF or WHEN.
#include "source.h"

#include <cstring>

namespace quillmark {

namespace {

// What a comment becomes in the joined text; Regina's lexer takes it for a blank.
constexpr char kComment = '`';

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == kComment;
}

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool symbolCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("._!?#$@", c));
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The source as Regina's lexer sees it: lines end in LF alone (CR, LF, CR LF and LF CR each
// end one), comments are kComment, a continuation comma and the line end after it are a
// blank, and a first line starting with #! is a comment. `broken` when Regina stops reading
// with an error (an unmatched quote or comment, a stray backquote).
struct Joined {
    SourceText text;
    bool broken = false;
};

class LineReader {
  public:
    LineReader(const char* text, std::size_t length) : s(text), n(length) {}

    // The next line with LF at its end; false after the last.
    bool next(SourceText* line) {
        if (i >= n) return false;
        const std::size_t start = i;
        while (i < n && s[i] != '\r' && s[i] != '\n') ++i;
        line->assign(s + start, i - start);
        if (i < n) {
            const char pair = s[i] == '\r' ? '\n' : '\r';
            if (++i < n && s[i] == pair) ++i;
        } else if (line->size() == 1 && (*line)[0] == '\x1a') {
            return false; // an end-of-file mark of CP/M alone on the last line
        }
        *line += '\n';
        return true;
    }

  private:
    const char* s;
    std::size_t n;
    std::size_t i = 0;
};

class Joiner {
  public:
    Joined run(const char* text, std::size_t length) {
        LineReader lines(text, length);
        SourceText line;
        bool first = true;
        while (!out.broken && lines.next(&line)) {
            if (first && line.size() > 2 && line[0] == '#' && line[1] == '!') line = "/**/\n";
            first = false;
            if (contline && nesting == 0) contline = false;
            joinLine(line);
        }
        if (nesting > 0) out.broken = true;
        return static_cast<Joined&&>(out);
    }

  private:
    Joined out;
    int nesting = 0;       // depth of the comment open at the line's end
    bool contline = false; // the line ended in a continuation comma

    // Inside a comment from pos; answers where it ends, or the line's length.
    std::size_t skipComment(const SourceText& line, std::size_t pos) {
        while (pos < line.size() && nesting > 0) {
            if (line[pos] == '*' && pos + 1 < line.size() && line[pos + 1] == '/') {
                --nesting;
                out.text += "``";
                pos += 2;
            } else if (line[pos] == '/' && pos + 1 < line.size() && line[pos + 1] == '*') {
                ++nesting;
                out.text += "``";
                pos += 2;
            } else {
                out.text += kComment;
                ++pos;
            }
        }
        return pos;
    }

    void joinLine(const SourceText& line) {
        const std::size_t start = out.text.size();
        std::size_t pos = 0;
        if (nesting > 0) {
            for (;;) {
                pos = skipComment(line, pos);
                if (nesting > 0) return; // the whole line is comment
                if (!contline) break;
                // A comma continued the clause before the comment: only blanks and comments
                // may follow the comment on its last line, and the next line continues.
                while (pos < line.size() && space(line[pos])) ++pos;
                if (pos >= line.size()) return;
                if (line[pos] != '/' || pos + 1 >= line.size() || line[pos + 1] != '*') {
                    out.broken = true; // Regina reports a syntax error
                    return;
                }
                ++nesting;
                out.text += "``";
                pos += 2;
            }
        }
        while (pos < line.size() && !out.broken) {
            const char c = line[pos];
            if (nesting > 0) {
                pos = skipComment(line, pos);
            } else if (c == '\'' || c == '"') {
                const std::size_t close = line.find(c, pos + 1);
                if (close == SourceText::npos) {
                    out.broken = true;
                    return;
                }
                out.text.append(line, pos, close + 1 - pos);
                pos = close + 1;
            } else if (c == '/' && line[pos + 1] == '*') {
                ++nesting;
                out.text += "``";
                pos += 2;
            } else if (c == '-' && line[pos + 1] == '-') {
                // Ends at the first byte below a blank: a TAB, CR, FF ends it as LF does.
                out.text += "``";
                for (pos += 2; static_cast<unsigned char>(line[pos]) >= ' '; ++pos)
                    out.text += kComment;
                out.text += line[pos++];
            } else if (c == kComment) {
                out.broken = true; // an invalid character
                return;
            } else {
                out.text += c;
                ++pos;
            }
        }
        endLine(start);
    }

    // A comma that only blanks and comments follow ends no clause: the line goes on with the
    // next. A line that ends inside a comment ends no clause either.
    void endLine(std::size_t start) {
        SourceText& t = out.text;
        std::size_t i = t.size();
        if (nesting > 0) {
            while (i > start && space(t[i - 1])) --i;
            std::size_t end = i;
            while (i > start && t[i - 1] == kComment) --i;
            if (i > start && t[i - 1] == ',') {
                contline = true;
                t[i - 1] = ' ';
                end = i;
            }
            t.resize(end);
        } else {
            while (i > start && (blank(t[i - 1]) || t[i - 1] == '\n')) --i;
            if (i > start && t[i - 1] == ',') {
                contline = true;
                t[i - 1] = ' ';
                t.resize(i);
            }
        }
    }
};

Joined join(const char* text, std::size_t length, SourceOrigin origin) {
    if (origin == SourceOrigin::Instore) {
        const void* nul = std::memchr(text, '\0', length);
        if (nul) length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    }
    return Joiner().run(text, length);
}

// ---- clauses --------------------------------------------------------------------------------

enum class Token : unsigned char {
    End, // of the source
    Separator,
    Label,
    Clause, // any other instruction, an assignment or a command
    Do,
    Select,
    EndOfGroup,
    If,
    When,
    Then,
    Else,
    Otherwise,
};

// Regina's lexer as far as groups and labels go. It starts every clause in the state where
// labels and keywords are known; IF and WHEN look for their THEN up to the clause's end (and
// beyond: a line end between the condition and THEN ends no IF).
class Lexer {
  public:
    explicit Lexer(const SourceText& joined) : t(joined) {}

    SourceText name; // of the last label

    Token next() {
        for (;;) {
            while (p < t.size() && blank(t[p])) ++p;
            if (p >= t.size()) return Token::End;
            const char c = t[p];
            if (c == '\n' || c == ';') {
                ++p;
                if (state != State::Condition) state = State::ClauseStart;
                return Token::Separator;
            }
            if (state == State::ClauseStart) return clauseStart();
            if (inClause()) return Token::Then;
        }
    }

  private:
    enum class State : unsigned char { ClauseStart, InClause, Condition };
    const SourceText& t;
    std::size_t p = 0;
    State state = State::ClauseStart;
    bool awaitingThen = false; // an IF or WHEN has not had its THEN

    std::size_t symbolEnd(std::size_t from) const {
        while (from < t.size() && symbolCharacter(t[from])) ++from;
        return from;
    }

    std::size_t afterBlanks(std::size_t from) const {
        while (from < t.size() && blank(t[from])) ++from;
        return from;
    }

    // The end of the string at p (the joiner made sure that it closes).
    std::size_t stringEnd(std::size_t from) const {
        const char quote = t[from];
        for (std::size_t i = from + 1; i < t.size(); ++i) {
            if (t[i] != quote) continue;
            if (i + 1 < t.size() && t[i + 1] == quote) {
                ++i;
                continue;
            }
            return i + 1;
        }
        return t.size();
    }

    bool keyword(std::size_t end, const char* word) const {
        const std::size_t length = std::strlen(word);
        if (end - p != length) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (upper(t[p + i]) != word[i]) return false;
        return true;
    }

    Token clauseStart() {
        const char c = t[p];
        if (symbolCharacter(c)) {
            const std::size_t end = symbolEnd(p);
            const std::size_t after = afterBlanks(end);
            if (after < t.size() && t[after] == ':') {
                name.clear();
                for (std::size_t i = p; i < end; ++i) name += upper(t[i]);
                p = after + 1;
                return Token::Label;
            }
            state = State::InClause;
            if (after < t.size() && t[after] == '=') return Token::Clause; // an assignment
            Token token = Token::Clause;
            if (keyword(end, "DO")) {
                token = Token::Do;
            } else if (keyword(end, "SELECT")) {
                token = Token::Select;
            } else if (keyword(end, "END")) {
                token = Token::EndOfGroup;
            } else if (keyword(end, "IF") || keyword(end, "WHEN")) {
                token = keyword(end, "IF") ? Token::If : Token::When;
                state = State::Condition;
                awaitingThen = true;
            } else if (keyword(end, "THEN")) {
                token = Token::Then;
                awaitingThen = false;
                state = State::ClauseStart;
            } else if (keyword(end, "ELSE") || keyword(end, "OTHERWISE")) {
                token = keyword(end, "ELSE") ? Token::Else : Token::Otherwise;
                state = State::ClauseStart;
            }
            p = end;
            return token;
        }
        if (c == '\'' || c == '"') {
            // 'name': is a label named by the text, when the text is not empty.
            const std::size_t end = stringEnd(p);
            const std::size_t after = afterBlanks(end);
            if (end - p > 2 && after < t.size() && t[after] == ':') {
                name.clear();
                for (std::size_t i = p + 1; i + 1 < end; ++i) {
                    name += upper(t[i]);
                    if (t[i] == c) ++i; // a doubled quote stands for one
                }
                p = after + 1;
                return Token::Label;
            }
        }
        state = State::InClause;
        return Token::Clause;
    }

    // Skips one token of a clause; true when it is the THEN an IF or WHEN awaits.
    bool inClause() {
        const char c = t[p];
        if (c == '\'' || c == '"') {
            p = stringEnd(p);
        } else if (symbolCharacter(c)) {
            const std::size_t end = symbolEnd(p);
            if (awaitingThen && keyword(end, "THEN")) {
                p = end;
                awaitingThen = false;
                state = State::ClauseStart;
                return true;
            }
            p = end;
        } else {
            ++p;
        }
        state = State::InClause;
        return false;
    }
};

// Regina's grammar keeps a count of the groups open (DO, SELECT and IF each open one) and
// marks a label as in a group when the count is not 0 where the label stands. When an IF
// ends, the labels that trail its last branch move out of it and take the marking of the
// IF's own place: so `if c then nop` followed by `L:` leaves L callable, while a label before
// an ELSE, between a condition and its THEN, or anywhere inside DO or SELECT stays grouped.
class Grammar {
  public:
    explicit Grammar(const SourceText& joined) : lexer(joined) {}

    SourceLabels run() {
        token = lexer.next();
        labelsAndSeparators();
        while (token != Token::End) statement();
        return static_cast<SourceLabels&&>(labels);
    }

  private:
    // What an open construct waits for.
    enum class Open : unsigned char {
        ThenBranch,
        ElseBranch,
        DoBody,
        WhenList,
        WhenBranch,
        Otherwise
    };

    Lexer lexer;
    Token token = Token::End;
    SourceLabels labels;
    std::vector<Open, RexxAllocator<Open>> open;
    long level = 0;
    std::size_t trailing = 0; // the labels from here on trail the last clause

    void advance() { token = lexer.next(); }

    void labelsAndSeparators() {
        while (token == Token::Label || token == Token::Separator) {
            if (token == Token::Label) labels.push_back(SourceLabel{lexer.name, level != 0});
            advance();
        }
    }

    // After THEN, ELSE, WHEN or OTHERWISE: the labels and separators that may come first.
    void expectThen() {
        labelsAndSeparators();
        if (token == Token::Then) {
            advance();
            labelsAndSeparators();
        }
    }

    void statement() {
        const Open top = open.empty() ? Open::DoBody : open.back();
        const bool inSelect = !open.empty() && top == Open::WhenList;
        switch (token) {
        case Token::If:
            ++level;
            advance();
            expectThen();
            open.push_back(Open::ThenBranch);
            return;
        case Token::When:
            advance();
            if (!inSelect) return; // Regina: WHEN outside SELECT
            expectThen();
            open.push_back(Open::WhenBranch);
            return;
        case Token::Otherwise:
            advance();
            labelsAndSeparators();
            if (inSelect) open.back() = Open::Otherwise;
            return;
        case Token::Do:
        case Token::Select:
            ++level;
            open.push_back(token == Token::Do ? Open::DoBody : Open::WhenList);
            advance();
            labelsAndSeparators();
            return;
        case Token::EndOfGroup:
            advance();
            if (open.empty() ||
                (top != Open::DoBody && top != Open::WhenList && top != Open::Otherwise))
                return; // Regina: END without DO or SELECT
            --level;
            open.pop_back();
            break;
        case Token::Clause:
            advance();
            break;
        default: // Regina: THEN or ELSE out of place
            advance();
            labelsAndSeparators();
            return;
        }
        trailing = labels.size();
        labelsAndSeparators();
        completed();
    }

    // A statement ended: it may end the branches that held it.
    void completed() {
        while (!open.empty()) {
            switch (open.back()) {
            case Open::ThenBranch:
                if (token == Token::Else) {
                    open.back() = Open::ElseBranch;
                    advance();
                    labelsAndSeparators();
                    return;
                }
                [[fallthrough]];
            case Open::ElseBranch:
                for (std::size_t i = trailing; i < labels.size(); ++i)
                    labels[i].grouped = level - 1 != 0;
                --level;
                open.pop_back();
                break;
            case Open::WhenBranch:
                open.pop_back();
                return;
            default:
                return;
            }
        }
    }
};

} // namespace

SourceLabels labelsOf(const char* text, std::size_t length, SourceOrigin origin) {
    const Joined joined = join(text, length, origin);
    return Grammar(joined.text).run();
}

bool holdsClause(const char* text, std::size_t length, SourceOrigin origin) {
    const Joined joined = join(text, length, origin);
    if (joined.broken) return true; // Regina reports the error
    for (char c : joined.text)
        if (!blank(c) && c != '\n' && c != ';') return true;
    return false;
}

bool tokenisedImage(const char* text, std::size_t length) {
    static constexpr char kMark[] = "Regina's Internal Format\r\n";
    return length >= sizeof kMark - 1 && std::memcmp(text, kMark, sizeof kMark - 1) == 0;
}

} // namespace quillmark
