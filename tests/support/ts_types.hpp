#pragma once
// The interface's TypeScript type declarations, read well enough to hold the back end's JSON
// against them: `export interface`, `export type` (not generic), imports and constants skipped.
// Types: string, number, boolean, null, unknown, never, 'literal', Name, Name<...>, T[], [A, B],
// { key?: T; ... } and unions. Anything else fails loudly when a declaration using it is read.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/json/json.hpp"

namespace ts {

struct Field;

struct Type {
    enum class Kind { Keyword, Literal, Ref, Array, Tuple, Object, Union };
    Kind kind = Kind::Keyword;
    std::string name;           // Keyword: "string", ...; Literal: its text; Ref: the name
    std::vector<Type> items;    // Array: the element; Tuple, Union: the members; Ref: type arguments
    std::vector<Field> fields;  // Object, in declaration order
};

struct Field {
    std::string key;
    bool optional = false;
    Type type;
};

// The declarations of one or more files, read on demand. Throws std::runtime_error naming the
// file and line of what it cannot read.
class Declarations {
public:
    void load(const std::string& file_name, const std::string& text);
    // The declared type (an interface is an Object). Its nodes stay put for the object's life.
    const Type& get(const std::string& name) const;
    bool has(const std::string& name) const { return raw_.count(name) != 0; }
    // The names declared in one loaded file.
    std::vector<std::string> names_in(const std::string& file_name) const;
    // Follows references until the type is not a declared name.
    const Type& resolve(const Type& t) const;

    struct Token {
        std::string text;
        bool quoted = false;
        int line = 0;
    };

private:
    struct Raw {
        std::string file;
        std::vector<Token> tokens;
        bool generic = false;
    };
    std::map<std::string, Raw> raw_;
    mutable std::map<std::string, Type> parsed_;
};

// One line of TypeScript: `{ a: string; b?: X[] | null }`, `Record<string, never>`.
std::string render(const Type& t);

// The nodes (types and fields) that values have met, for coverage.
using Hits = std::set<const void*>;

// Why `v` is not a value of `t`, or "" when it is. Every object key must be declared and stand
// in declaration order; every required key must be present. Records the nodes met in `hits`.
std::string mismatch(const support::json::Value& v, const Type& t, const Declarations& d, Hits& hits,
                     const std::string& path);

// The places reachable from `t` that no value has met: a field never present, a union member
// never matched, an array whose element never appeared.
std::vector<std::string> unmet(const Type& t, const Declarations& d, const Hits& hits, const std::string& path);

// The names of declared types reachable from `t` (itself included when it is a name).
void reachable(const Type& t, const Declarations& d, std::set<std::string>& names);

// A value of `t` with every key present, the first member of each union that is not null and
// one element in each array.
support::json::Value full_value(const Type& t, const Declarations& d);

// Why a reader that should take every value of `t` does not: it must accept `full_value`, every
// union member and absent optional key in its place, refuse a value of another type for every
// key, and take each object's positional form (its values in key order), refusing one element
// more. Returns the failures.
using Reader = std::function<void(const support::json::Value&)>;
std::vector<std::string> reader_mismatches(const Type& t, const Declarations& d, const Reader& read,
                                           const std::string& name);

}  // namespace ts
