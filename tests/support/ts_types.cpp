/*
 * Reads TypeScript declaration text into Type trees in two stages. load tokenizes a file and keeps
 * the token range of each exported interface or type alias under its name. get parses that range
 * with the recursive-descent Parser the first time the name is asked for, and caches the result in
 * parsed_. resolve builds on get to follow plain name references, and render turns any Type back
 * into one line of TypeScript. Syntax failures are std::runtime_error texts prefixed with
 * file:line by fail.
 */
#include "ts_types.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ts {

using support::json::Value;
using Token = Declarations::Token;

namespace {

[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
}

// Splits text into tokens tagged with their line. Whitespace and both comment forms are dropped. A
// string in any of the three quote kinds becomes one quoted token, without its quotes and with
// each backslash escape reduced to the escaped character. Runs of letters, digits, `_` and `$`
// form one word, `=>` and `...` stay whole, and any other character stands alone. For example `a?:
// 'x'` yields `a`, `?`, `:` and a quoted `x`.
std::vector<Token> tokenize(const std::string& file, const std::string& s) {
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // The newline is counted here, before any branch consumes it, so a line comment that stops
        // at its newline still has that newline counted on the next pass.
        if (c == '\n') ++line;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            if (i == std::string::npos) i = s.size();
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            if (end == std::string::npos) fail(file, line, "unclosed comment");
            // Newlines inside a block comment are counted so that later tokens report the right
            // line.
            for (size_t k = i; k < end; ++k) line += s[k] == '\n';
            i = end + 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            std::string text;
            size_t k = i + 1;
            for (; k < s.size() && s[k] != c; ++k) {
                if (s[k] == '\\' && k + 1 < s.size()) ++k;
                text += s[k];
            }
            if (k >= s.size()) fail(file, line, "unclosed string");
            // Quoted is kept apart from the text so that a string literal such as '|' is never
            // taken for punctuation by is().
            out.push_back({text, true, line});
            i = k + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            size_t k = i;
            while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_' || s[k] == '$')) ++k;
            out.push_back({s.substr(i, k - i), false, line});
            i = k;
        } else if (s.compare(i, 2, "=>") == 0 || s.compare(i, 3, "...") == 0) {
            const size_t n = s[i] == '=' ? 2 : 3;
            out.push_back({s.substr(i, n), false, line});
            i += n;
        } else {
            out.push_back({std::string(1, c), false, line});
            ++i;
        }
    }
    return out;
}

bool is(const Token& t, const char* text) { return !t.quoted && t.text == text; }

// Recursive descent over one declaration's tokens.
class Parser {
public:
    // The parser holds references to the file name and tokens, so both must outlive it; get builds
    // it over a Raw stored in raw_.
    Parser(const std::string& file, const std::vector<Token>& tokens) : file_(file), t_(tokens) {}

    Type whole() {
        Type t = type();
        // Leftover tokens fail: for `string string` the parse stops after the first word and
        // reports the second.
        if (pos_ != t_.size()) error("unexpected `" + t_[pos_].text + "`");
        return t;
    }
    Type type() {
        // A leading `|` is allowed, as in a union written one member per line. A Union node is
        // made only when a second member follows; a single member is returned unwrapped.
        accept("|");
        Type first = postfix();
        if (!peek("|")) return first;
        Type u;
        u.kind = Type::Kind::Union;
        u.items.push_back(std::move(first));
        while (accept("|")) u.items.push_back(postfix());
        return u;
    }

private:
    Type postfix() {
        Type t = primary();
        // `[]` suffixes wrap left to right, so `string[][]` becomes Array(Array(string)); a `[`
        // not directly followed by `]` ends the loop.
        while (peek("[") && pos_ + 1 < t_.size() && is(t_[pos_ + 1], "]")) {
            pos_ += 2;
            Type a;
            a.kind = Type::Kind::Array;
            a.items.push_back(std::move(t));
            t = std::move(a);
        }
        return t;
    }
    Type primary() {
        const Token& tok = next();
        Type t;
        if (tok.quoted) {
            t.kind = Type::Kind::Literal;
            t.name = tok.text;
        } else if (tok.text == "(") {
            // Parentheses only group: the inner type is returned itself, so `(a | b)[]` gets its
            // Array node from postfix around the union.
            t = type();
            expect(")");
        } else if (tok.text == "{") {
            t.kind = Type::Kind::Object;
            while (!accept("}")) t.fields.push_back(field());
        } else if (tok.text == "[") {
            t.kind = Type::Kind::Tuple;
            while (!accept("]")) {
                t.items.push_back(type());
                // A comma is required between tuple members but optional before `]`, so a trailing
                // comma is accepted.
                if (!peek("]")) expect(",");
            }
        } else if (is_keyword(tok.text)) {
            t.name = tok.text;
        } else if (std::isalpha(static_cast<unsigned char>(tok.text[0])) || tok.text[0] == '_') {
            t.kind = Type::Kind::Ref;
            t.name = tok.text;
            // Type arguments are full types, so `Record<string, A | B>` holds a union as its
            // second item.
            if (accept("<")) {
                do t.items.push_back(type());
                while (accept(","));
                expect(">");
            }
        } else {
            error("cannot read a type at `" + tok.text + "`");
        }
        return t;
    }
    Field field() {
        const Token& key = next();
        // A key is either a quoted string, which may hold any text, or a name starting with a
        // letter or `_`.
        if (!key.quoted && !(std::isalpha(static_cast<unsigned char>(key.text[0])) || key.text[0] == '_'))
            error("cannot read a key at `" + key.text + "`");
        Field f;
        f.key = key.text;
        f.optional = accept("?");
        expect(":");
        f.type = type();
        // A field may end with `;`, with `,` or with neither before the closing brace.
        if (!accept(";")) accept(",");
        return f;
    }
    static bool is_keyword(const std::string& s) {
        return s == "string" || s == "number" || s == "boolean" || s == "null" || s == "unknown" || s == "never" ||
               s == "undefined";
    }
    const Token& next() {
        // Running out of tokens fails here rather than reading past the end.
        if (pos_ >= t_.size()) error("unexpected end");
        return t_[pos_++];
    }
    bool peek(const char* s) const { return pos_ < t_.size() && is(t_[pos_], s); }
    bool accept(const char* s) {
        if (!peek(s)) return false;
        ++pos_;
        return true;
    }
    void expect(const char* s) {
        if (!accept(s)) error(std::string("expected `") + s + "`");
    }
    [[noreturn]] void error(const std::string& what) const {
        const int line = t_.empty() ? 0 : t_[std::min(pos_, t_.size() - 1)].line;
        fail(file_, line, what);
    }

    const std::string& file_;
    const std::vector<Token>& t_;
    size_t pos_ = 0;
};

// The end of the statement starting at `i`: after its `;` at bracket depth 0, or after the
// closing brace of a block that opens at depth 0 when `block`.
size_t statement_end(const std::vector<Token>& t, size_t i, bool block) {
    // Depth counts all three bracket kinds together, so a `;` inside an object type or tuple does
    // not end the statement.
    int depth = 0;
    for (; i < t.size(); ++i) {
        const Token& x = t[i];
        if (is(x, "{") || is(x, "(") || is(x, "[")) ++depth;
        if (is(x, "}") || is(x, ")") || is(x, "]")) {
            // With block set, an interface ends at the brace that closes its body, since it has no
            // trailing `;`.
            if (--depth == 0 && block && is(x, "}")) return i + 1;
        }
        if (depth == 0 && is(x, ";")) return i + 1;
    }
    return t.size();
}

}  // namespace

// Only collects token ranges; nothing is parsed here, so a malformed type surfaces only when get
// reads it. Imports and `export const` statements are skipped whole, and anything else at the top
// level fails.
void Declarations::load(const std::string& file, const std::string& text) {
    const std::vector<Token> t = tokenize(file, text);
    size_t i = 0;
    while (i < t.size()) {
        const size_t start = i;
        if (is(t[i], "import")) {
            i = statement_end(t, i, false);
            continue;
        }
        // At least three tokens are needed from here: `export`, a kind and a name.
        if (!is(t[i], "export") || i + 2 >= t.size())
            fail(file, t[i].line, "expected an export, found `" + t[i].text + "`");
        const Token& what = t[i + 1];
        const std::string name = t[i + 2].text;
        if (is(what, "const")) {
            i = statement_end(t, i, false);
            continue;
        }
        Raw raw{file, {}, false};
        if (is(what, "interface")) {
            i = statement_end(t, i, true);
            size_t body = start + 3;
            // The body must start right after the name, so `interface A<T>` or `interface A
            // extends B` fails here.
            if (body >= i || !is(t[body], "{"))
                fail(file, what.line, "interface " + name + ": only a plain body is read");
            raw.tokens.assign(t.begin() + static_cast<long>(body), t.begin() + static_cast<long>(i));
        } else if (is(what, "type")) {
            i = statement_end(t, i, false);
            size_t eq = start + 3;
            // A generic alias is marked by a `<` right after its name; it is stored, but get
            // refuses it.
            raw.generic = eq < i && is(t[eq], "<");
            while (eq < i && !is(t[eq], "=")) ++eq;
            // The range runs from after the first `=` to before the closing `;`: `export type A =
            // string | null;` stores `string | null`. With no `=` the range is empty, and reading
            // it fails with "unexpected end".
            const size_t end = i > 0 && is(t[i - 1], ";") ? i - 1 : i;
            raw.tokens.assign(t.begin() + static_cast<long>(std::min(eq + 1, end)), t.begin() + static_cast<long>(end));
        } else {
            fail(file, what.line, "cannot read `export " + what.text + "`");
        }
        // Names are unique across all loaded files, so a second declaration in any file fails.
        if (!raw_.emplace(name, std::move(raw)).second) fail(file, what.line, name + " is declared twice");
    }
}

const Type& Declarations::get(const std::string& name) const {
    // std::map never moves its nodes, so returned references stay valid as later names are cached.
    // A failed parse caches nothing and throws again on the next call.
    if (auto it = parsed_.find(name); it != parsed_.end()) return it->second;
    auto raw = raw_.find(name);
    if (raw == raw_.end()) throw std::runtime_error("no declaration of " + name);
    if (raw->second.generic) throw std::runtime_error(name + " is generic: not read");
    Parser p(raw->second.file, raw->second.tokens);
    return parsed_.emplace(name, p.whole()).first->second;
}

std::vector<std::string> Declarations::names_in(const std::string& file) const {
    std::vector<std::string> out;
    for (const auto& [name, raw] : raw_)
        if (raw.file == file) out.push_back(name);
    return out;
}

const Type& Declarations::resolve(const Type& t) const {
    const Type* r = &t;
    while (r->kind == Type::Kind::Ref && r->items.empty() && has(r->name)) r = &get(r->name);
    return *r;
}

std::string render(const Type& t) {
    auto join = [](const std::vector<Type>& items, const char* sep) {
        std::string s;
        for (size_t i = 0; i < items.size(); ++i) s += (i ? sep : "") + render(items[i]);
        return s;
    };
    switch (t.kind) {
        case Type::Kind::Keyword: return t.name;
        case Type::Kind::Literal: return "'" + t.name + "'";
        case Type::Kind::Ref: return t.items.empty() ? t.name : t.name + "<" + join(t.items, ", ") + ">";
        case Type::Kind::Array: {
            const Type& e = t.items[0];
            // A union element is wrapped in parentheses, so Array(Union(string, null)) renders as
            // `(string | null)[]` and not `string | null[]`.
            return e.kind == Type::Kind::Union ? "(" + render(e) + ")[]" : render(e) + "[]";
        }
        case Type::Kind::Tuple: return "[" + join(t.items, ", ") + "]";
        case Type::Kind::Union: return join(t.items, " | ");
        case Type::Kind::Object: {
            if (t.fields.empty()) return "{}";
            std::string s = "{ ";
            for (size_t i = 0; i < t.fields.size(); ++i) {
                const Field& f = t.fields[i];
                // Fields are separated by `; ` with no trailing separator, e.g. `{ a: string; b?:
                // X[] }`.
                s += (i ? "; " : "") + f.key + (f.optional ? "?: " : ": ") + render(f.type);
            }
            return s + " }";
        }
    }
    return "?";
}

}  // namespace ts
