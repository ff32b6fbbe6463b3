// Holding JSON values against the declared TypeScript types (see ts_types.hpp).
#include <algorithm>
#include <optional>

#include "ts_types.hpp"

namespace ts {

using support::json::Value;
using Kind = Type::Kind;

namespace {

// Each written key must be declared and must come in declared order, each value must match its
// field's type, and every required field must be present. For example, with fields a then b
// declared, {"b":1,"a":2} fails at a as "written after b".
std::string mismatch_object(const Value& v, const Type& t, const Declarations& d, Hits& hits, const std::string& path) {
    if (!v.is_object()) return path + ": " + v.dump() + " is not an object";
    size_t last = 0;
    bool any = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto f = std::find_if(t.fields.begin(), t.fields.end(), [&](const Field& x) { return x.key == it.key(); });
        if (f == t.fields.end()) return path + ": `" + it.key() + "` is written but not declared";
        const size_t at = static_cast<size_t>(f - t.fields.begin());
        // any keeps the first key from being compared with the initial last of 0.
        if (any && at < last)
            return path + ": `" + it.key() + "` is written after `" + t.fields[last].key + "`, declared before it";
        last = at;
        any = true;
        if (std::string e = mismatch(it.value(), f->type, d, hits, path + "." + it.key()); !e.empty()) return e;
        // A field counts as hit only after its value has matched.
        hits.insert(&*f);
    }
    for (const Field& f : t.fields)
        if (!f.optional && !v.contains(f.key)) return path + ": `" + f.key + "` is declared required but not written";
    return "";
}

std::string mismatch_node(const Value& v, const Type& t, const Declarations& d, Hits& hits, const std::string& path) {
    const std::string fits_not = path + ": " + v.dump() + " is not a " + render(t);
    switch (t.kind) {
        case Kind::Keyword: {
            const std::string& k = t.name;
            // "unknown" accepts any value; a keyword that is none of these names matches nothing.
            const bool ok = k == "unknown" || (k == "string" && v.is_string()) || (k == "number" && v.is_number()) ||
                            (k == "boolean" && v.is_boolean()) || (k == "null" && v.is_null());
            return ok ? "" : fits_not;
        }
        case Kind::Literal: return v.is_string() && v.get<std::string>() == t.name ? "" : fits_not;
        case Kind::Ref: {
            // A Record with two type arguments checks only each value against items[1]; keys are
            // not checked.
            if (t.name == "Record" && t.items.size() == 2) {
                if (!v.is_object()) return fits_not;
                for (auto it = v.begin(); it != v.end(); ++it)
                    if (std::string e = mismatch(it.value(), t.items[1], d, hits, path + "." + it.key()); !e.empty())
                        return e;
                return "";
            }
            if (!d.has(t.name)) return path + ": " + t.name + " is not declared";
            return mismatch(v, d.get(t.name), d, hits, path);
        }
        case Kind::Array:
            if (!v.is_array()) return fits_not;
            for (size_t i = 0; i < v.size(); ++i)
                if (std::string e = mismatch(v[i], t.items[0], d, hits, path + "[" + std::to_string(i) + "]");
                    !e.empty())
                    return e;
            return "";
        case Kind::Tuple:
            if (!v.is_array() || v.size() != t.items.size()) return fits_not;
            for (size_t i = 0; i < v.size(); ++i)
                if (std::string e = mismatch(v[i], t.items[i], d, hits, path + "[" + std::to_string(i) + "]");
                    !e.empty())
                    return e;
            return "";
        case Kind::Object: return mismatch_object(v, t, d, hits, path);
        case Kind::Union: {
            std::string why;
            for (const Type& m : t.items) {
                // Each member is tried with its own Hits, so the hits of a failed member are
                // thrown away; the first member that matches wins and its hits are kept.
                Hits trial;
                std::string e = mismatch(v, m, d, trial, path);
                if (e.empty()) {
                    hits.insert(trial.begin(), trial.end());
                    return "";
                }
                // Keeps the first error, replaced by any later error from an object or reference
                // member, since that says more about a near match than "not a string".
                if (why.empty() || m.kind == Kind::Object || m.kind == Kind::Ref) why = e;
            }
            return fits_not + (why.empty() ? "" : " (" + why + ")");
        }
    }
    return fits_not;
}

void unmet_walk(const Type& t, const Declarations& d, const Hits& hits, const std::string& path,
                std::set<const Type*>& seen, std::vector<std::string>& out) {
    // seen stops the walk from looping on recursive declarations and from reporting the same node
    // twice.
    if (!seen.insert(&t).second) return;
    switch (t.kind) {
        case Kind::Ref:
            // Following a reference restarts the path at the declared name.
            if (d.has(t.name)) unmet_walk(d.get(t.name), d, hits, t.name, seen, out);
            break;
        case Kind::Array:
            // An array whose element type never matched any written element.
            if (!hits.count(&t.items[0])) out.push_back(path + ": no element was ever written");
            unmet_walk(t.items[0], d, hits, path + "[]", seen, out);
            break;
        case Kind::Tuple:
            for (const Type& m : t.items) unmet_walk(m, d, hits, path + "[]", seen, out);
            break;
        case Kind::Union:
            for (const Type& m : t.items) {
                if (!hits.count(&m)) out.push_back(path + ": " + render(m) + " is declared but never written");
                unmet_walk(m, d, hits, path, seen, out);
            }
            break;
        case Kind::Object:
            for (const Field& f : t.fields) {
                if (!hits.count(&f)) out.push_back(path + ": `" + f.key + "` is declared but never written");
                unmet_walk(f.type, d, hits, path + "." + f.key, seen, out);
            }
            break;
        case Kind::Keyword:
        case Kind::Literal: break;
    }
}

}  // namespace

std::string mismatch(const Value& v, const Type& t, const Declarations& d, Hits& hits, const std::string& path) {
    std::string e = mismatch_node(v, t, d, hits, path);
    // Records the address of each type node that matched, so Hits points into the declaration
    // trees, and those trees must outlive the set.
    if (e.empty()) hits.insert(&t);
    return e;
}

std::vector<std::string> unmet(const Type& t, const Declarations& d, const Hits& hits, const std::string& path) {
    std::set<const Type*> seen;
    std::vector<std::string> out;
    unmet_walk(t, d, hits, path, seen, out);
    return out;
}

void reachable(const Type& t, const Declarations& d, std::set<std::string>& names) {
    if (t.kind == Kind::Ref && d.has(t.name)) {
        // The name is inserted before descending, which stops cycles between declarations.
        if (!names.insert(t.name).second) return;
        reachable(d.get(t.name), d, names);
    }
    for (const Type& m : t.items) reachable(m, d, names);
    for (const Field& f : t.fields) reachable(f.type, d, names);
}

// Builds one value in which every field, optional ones included, is present. A union takes its
// first member that is not null or undefined, a Record gives {}, and an array holds one element.
Value full_value(const Type& t, const Declarations& d) {
    const Type& r = d.resolve(t);
    switch (r.kind) {
        case Kind::Keyword:
            if (r.name == "string") return "";
            if (r.name == "number") return 0;
            if (r.name == "boolean") return false;
            return nullptr;
        case Kind::Literal: return r.name;
        case Kind::Ref: return Value::object();  // Record<...>: empty
        case Kind::Array: return Value::array({full_value(r.items[0], d)});
        case Kind::Tuple: {
            Value a = Value::array();
            for (const Type& m : r.items) a.push_back(full_value(m, d));
            return a;
        }
        case Kind::Union:
            for (const Type& m : r.items)
                if (!(m.kind == Kind::Keyword && (m.name == "null" || m.name == "undefined"))) return full_value(m, d);
            return nullptr;
        case Kind::Object: {
            Value o = Value::object();
            for (const Field& f : r.fields) o[f.key] = full_value(f.type, d);
            return o;
        }
    }
    return nullptr;
}

namespace {

using Pointer = Value::json_pointer;

struct Place {
    Pointer at;
    const Type* type;
    const Field* field;  // none for an array element or the whole value
};

// The places inside a value of `r` (resolved), as full_value builds it.
void places_in(const Type& r, const Declarations& d, const Pointer& at, std::vector<Place>& out,
               std::vector<Pointer>& objects);

// Every place in `full_value(t)`, and the objects among them.
void places(const Type& t, const Declarations& d, const Pointer& at, const Field* f, std::vector<Place>& out,
            std::vector<Pointer>& objects) {
    // Each place keeps its JSON pointer, its unresolved type and the field it belongs to.
    out.push_back({at, &t, f});
    places_in(d.resolve(t), d, at, out, objects);
}

void places_in(const Type& r, const Declarations& d, const Pointer& at, std::vector<Place>& out,
               std::vector<Pointer>& objects) {
    if (r.kind == Kind::Object) {
        objects.push_back(at);
        for (const Field& x : r.fields) places(x.type, d, at / x.key, &x, out, objects);
    } else if (r.kind == Kind::Array) {
        // full_value puts exactly one element in an array, so the element's place is index 0.
        places(r.items[0], d, at / 0, nullptr, out, objects);
    } else if (r.kind == Kind::Union) {
        for (const Type& m : r.items)
            if (!(m.kind == Kind::Keyword && m.name == "null")) return places_in(d.resolve(m), d, at, out, objects);
    }
}

// A value that is not one of `t`, if there is one among a few.
std::optional<Value> other_than(const Type& t, const Declarations& d) {
    // Tries 123, "~" and true in turn and returns the first that does not fit t; for "unknown"
    // none fails, so nothing is returned.
    for (const Value& c : {Value(123), Value("~"), Value(true)}) {
        Hits scratch;
        if (!mismatch(c, t, d, scratch, "").empty()) return c;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> reader_mismatches(const Type& t, const Declarations& d, const Reader& read,
                                           const std::string& name) {
    std::vector<std::string> out;
    auto refusal = [&](const Value& v) -> std::optional<std::string> {
        try {
            read(v);
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    auto accepts = [&](const Value& v, const std::string& what) {
        if (auto why = refusal(v)) out.push_back(name + ": " + what + " is refused: " + *why);
    };
    const Value full = full_value(t, d);
    accepts(full, "the full value " + full.dump());

    std::vector<Place> all;
    std::vector<Pointer> objects;
    places(t, d, Pointer(), nullptr, all, objects);
    for (const Place& p : all) {
        const std::string at = p.at.empty() ? "the value" : p.at.to_string();
        const Type& r = d.resolve(*p.type);
        // For each union member, puts that member's full value at this place in a copy of the full
        // value.
        for (const Type& m : r.kind == Kind::Union ? r.items : std::vector<Type>{}) {
            Value v = full;
            v[p.at] = full_value(m, d);
            accepts(v, at + " = " + v[p.at].dump());
        }
        if (p.field && p.field->optional) {
            Value v = full;
            // Removes the key from its parent object, so that exactly this optional field is left
            // out.
            v[p.at.parent_pointer()].erase(p.at.back());
            accepts(v, at + " left out");
        }
        if (auto wrong = other_than(*p.type, d)) {
            Value v = full;
            v[p.at] = *wrong;
            // A wrong-typed value that is accepted suggests the reader never looks at this place.
            if (!refusal(v)) out.push_back(name + ": " + at + " = " + wrong->dump() + " is taken (is it read?)");
        }
    }
    for (const Pointer& o : objects) {
        const std::string at = o.empty() ? "the value" : o.to_string();
        Value v = full;
        Value row = Value::array();
        // Turns the object into an array of its values in the order full_value wrote them, which
        // is the declared field order.
        for (auto it = full[o].begin(); it != full[o].end(); ++it) row.push_back(it.value());
        v[o] = row;
        accepts(v, at + " by position " + row.dump());
        v[o].push_back(nullptr);
        auto why = refusal(v);
        // rfind with position 0 checks that the message begins with "invalid length "; any other
        // refusal, or none at all, is reported.
        if (!why || why->rfind("invalid length ", 0) != 0)
            out.push_back(name + ": " + at + " by position with one value more is " +
                          (why ? "refused for another reason: " + *why : "taken") +
                          ": the back end reads a field that is not declared");
    }
    return out;
}

}  // namespace ts
