// The bridge is declared once, in the command table: each command's name, argument keys in
// reading order, and result. Held against it here: the handlers read exactly those keys in that
// order; the interface's command map (ui/src/app/commands.ts) has the same commands, keys and
// results; and its record types (ui/src/app/types.ts) fit what the records' writers write and
// what their readers take. A renamed, dropped or reordered key on any side fails here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "embed/embed.hpp"
#include "engine/records.hpp"
#include "intake/beam/beam.hpp"
#include "intake/cloud/token_store.hpp"
#include "intake/cloud/sync_folder.hpp"
#include "intake/zip_import.hpp"
#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"
#include "organizer/records.hpp"
#include "test_env.hpp"
#include "ts_types.hpp"

using lib::ArgKind;
using support::json::Value;

namespace {

const char* const kCommandsFile = "ui/src/app/commands.ts";
const char* const kTypesFile = "ui/src/app/types.ts";

const ts::Declarations& interface_types() {
    static const ts::Declarations d = [] {
        ts::Declarations out;
        for (const char* file : {kCommandsFile, kTypesFile})
            out.load(file, testsupport::read_file(testsupport::source_dir() / file));
        return out;
    }();
    return d;
}

// The interface's application commands (shell plug-ins are "plugin:{module}|{command}").
std::map<std::string, const ts::Field*> interface_commands() {
    std::map<std::string, const ts::Field*> out;
    for (const ts::Field& f : interface_types().get("Commands").fields)
        if (f.key.rfind("plugin:", 0) != 0) out[f.key] = &f;
    return out;
}

bool optional(ArgKind k) { return k == ArgKind::OptText || k == ArgKind::OptRecord; }

// A command's entry in the interface's map, as the table declares it.
std::string interface_entry(const lib::Command& c) {
    std::string args;
    for (const lib::ArgDecl& a : c.args) {
        std::string type = a.type ? a.type : "";
        if (a.kind == ArgKind::Text || a.kind == ArgKind::OptText) type = "string";
        if (a.kind == ArgKind::Number) type = "number";
        if (a.kind == ArgKind::Flag) type = "boolean";
        args += (args.empty() ? "{ " : "; ") + std::string(a.key) + (optional(a.kind) ? "?: " : ": ") + type +
                (optional(a.kind) ? " | null" : "");
    }
    args = args.empty() ? "Record<string, never>" : args + " }";
    return "{ args: " + args + "; result: " + c.result + " }";
}

// A record name without its list mark: "MatchResult[]" -> "MatchResult"; none for plain values.
std::optional<std::string> record_name(const std::string& type) {
    std::string name = type.size() > 2 && type.ends_with("[]") ? type.substr(0, type.size() - 2) : type;
    if (name == "string" || name == "number" || name == "boolean" || name == "null") return std::nullopt;
    return name;
}

// ---- what the back end writes ----

using Samples = std::map<std::string, std::vector<Value>>;

// The elements of a list answer's text.
std::vector<Value> listed(const std::string& json) {
    Value a = Value::parse(json);
    return {a.begin(), a.end()};
}

template <typename T>
std::vector<Value> each(const std::vector<T>& items) {
    std::vector<Value> out;
    for (const T& i : items) out.push_back(to_json(i));
    return out;
}

MatchResult match(MatchStatus status, std::optional<std::string> csv_key) {
    MatchResult r;
    r.status = std::move(status);
    r.csv_key = std::move(csv_key);
    return r;
}

organizer::OrganizePlan plan() {
    organizer::OrganizePlan p;
    p.entries.resize(2);
    p.entries[1].will_skip = true;
    p.entries[1].skip_reason = "Duplicate (same file)";
    p.new_folders = {"AMBIENCE"};
    return p;
}

// What a cloud command answers for a file holding every key the interface declares.
template <typename Parse>
Value answer_to_full(const char* type, Parse&& parse) {
    const std::string full =
        support::json::write_compact(ts::full_value(interface_types().get(type), interface_types()));
    try {
        return cloud_sync::to_json(parse(full));
    } catch (const std::exception& e) {
        ADD_FAILURE() << kTypesFile << ": the back end refuses a " << type << " holding every declared key, " << full
                      << ": " << e.what();
        return nullptr;
    }
}

// The same for every key, and for records with every optional field none.
std::vector<Value> cloud_manifests() {
    cloud_sync::CloudManifest none;
    none.sessions.resize(1);
    return {answer_to_full("CloudManifest", cloud_sync::parse_manifest), cloud_sync::to_json(none)};
}

std::vector<Value> cloud_sessions() {
    cloud_sync::CloudSession none;
    none.entries.resize(1);
    none.entries[0].markers.resize(1);
    return {answer_to_full("CloudSession", cloud_sync::parse_session), cloud_sync::to_json(none)};
}

// Values of every record a command answers with (and the Beam event's payload), covering each
// optional field set and none, each status and one element in each list.
const Samples& written() {
    static const Samples s = [] {
        FileMetadata full;
        full.markers.resize(1);
        organizer::OrganizeResult copied, skipped, failed;
        skipped.status = organizer::OrganizeStatus::skipped("Duplicate (same file)");
        failed.status = organizer::OrganizeStatus::failed("No space left on device (os error 28)");
        organizer::ImportRecord history;
        history.files.resize(1);
        ZipImportResult zip, zip_with_dirs;
        zip_with_dirs.photos_dir = "/s/photos";
        zip_with_dirs.wav_dir = "/s/wav";
        Samples out;
        out["FileMetadata"] = listed(json_text(std::vector<FileMetadata>{FileMetadata{}, full}));
        out["MatchResult"] = listed(json_text(std::vector<MatchResult>{
            match(MatchStatus::ready(), "t01"), match(MatchStatus::embedded(), "t01"),
            match(MatchStatus::no_match(), std::nullopt), match(MatchStatus::failed("Not a WAV"), "t01")}));
        out["MatchResult"].push_back(to_json(match(MatchStatus::embedded(), "t01")));
        out["ReEmbedResult"] = {embed::to_json(embed::ReEmbedResult{})};
        out["WaveformData"] = {embed::to_json(embed::WaveformData{{0.5f}, 48000, 1})};
        out["OrganizePlan"] = {organizer::to_json(plan())};
        out["OrganizeResult"] = each(std::vector<organizer::OrganizeResult>{copied, skipped, failed});
        out["ImportRecord"] = {organizer::to_json(history)};
        out["ZipImportResult"] = {to_json(zip), to_json(zip_with_dirs)};
        out["BeamServerStatus"] = {to_json(BeamServerStatus{})};
        out["BeamEventPayload"] = {to_json(BeamEventPayload{})};  // "beam-import-complete"
        out["CloudStatus"] = {cloud_api::to_json(CloudStatus{})};
        out["CloudManifest"] = cloud_manifests();
        out["CloudSession"] = cloud_sessions();
        return out;
    }();
    return s;
}

// ---- what the back end reads ----

// The readers of the records the commands take.
const std::map<std::string, ts::Reader>& readers() {
    static const std::map<std::string, ts::Reader> r = {
        {"EmbedSettings", [](const Value& v) { read_embed_settings(v); }},
        {"FileMetadata", [](const Value& v) { read_file_metadata(v); }},
        {"MetadataStrategy", [](const Value& v) { read_metadata_strategy(v); }},
        {"OrganizeSettings", [](const Value& v) { organizer::read_organize_settings(v); }},
    };
    return r;
}

// A valid value for a record key, to get past it to the next.
Value sample(const char* type) {
    static const std::map<std::string, Value> samples = {
        {"EmbedSettings", Value::parse(R"({"csv_path":"x","wav_folder":"x","fps":0})")},
        {"OrganizeSettings", Value::parse(R"({"source_dir":"x","library_root":"x"})")},
        {"FileMetadata", to_json(FileMetadata{})},
        {"MetadataStrategy", Value("Merge")},
    };
    auto it = samples.find(type ? type : "");
    if (it == samples.end()) ADD_FAILURE() << "no sample value for " << (type ? type : "(no type)");
    return it == samples.end() ? Value(nullptr) : it->second;
}

Value valid(const lib::ArgDecl& k) {
    switch (k.kind) {
        case ArgKind::Text: return "x";  // not empty: an empty path is refused
        case ArgKind::Number: return 0;
        case ArgKind::Flag: return false;
        case ArgKind::Record: return sample(k.type);
        case ArgKind::OptText:
        case ArgKind::OptRecord: return nullptr;  // none, as absent
    }
    return nullptr;
}

// A value of the wrong type for the key's kind.
Value wrong(const lib::ArgDecl& k) {
    return k.kind == ArgKind::Text || k.kind == ArgKind::OptText ? Value(5) : Value("x");
}

std::string rejection(const std::string& command, const Value& args) {
    static lib::ManagedState managed;
    std::optional<lib::Reply> r = lib::dispatch(command, args, managed);
    if (!r) return "(not found)";
    if (r->resolved) return "(resolved)";
    return Value::parse(r->json).get<std::string>();
}

}  // namespace

TEST(CommandTable, NamesAreExactlyTheInterfacesCommands) {
    std::set<std::string> want, have;
    for (const auto& [name, field] : interface_commands()) want.insert(name);
    for (const auto& [name, command] : lib::command_table()) have.insert(name);
    EXPECT_EQ(have, want) << "the table in src/lib/commands.cpp and the Commands map in " << kCommandsFile;
}

TEST(CommandTable, ArgumentKeysInReadingOrder) {
    for (const auto& [command, row] : lib::command_table()) {
        SCOPED_TRACE(command);
        Value args = Value::object();
        for (const auto& key : row.args) {
            const std::string prefix = std::string("invalid args `") + key.key + "` for command `" + command + "`: ";
            if (!optional(key.kind)) {
                EXPECT_EQ(rejection(command, args), prefix + "command " + command + " missing required key " + key.key);
            }
            Value bad = args;
            bad[key.key] = wrong(key);
            EXPECT_EQ(rejection(command, bad).rfind(prefix, 0), 0u) << rejection(command, bad);
            args[key.key] = valid(key);
        }
    }
}

TEST(CommandTable, InterfaceMapDeclaresEachCommandsKeysAndResult) {
    const auto declared = interface_commands();
    for (const auto& [name, command] : lib::command_table()) {
        auto it = declared.find(name);
        if (it == declared.end()) continue;  // reported by NamesAreExactlyTheInterfacesCommands
        EXPECT_EQ(ts::render(it->second->type), interface_entry(command))
            << name << " in " << kCommandsFile << " against its row in src/lib/commands.cpp";
        EXPECT_FALSE(it->second->optional) << name;
    }
}

TEST(CommandTable, RecordTypesFitWhatTheBackEndWrites) {
    const ts::Declarations& d = interface_types();
    std::set<std::string> roots = {"BeamEventPayload"};
    for (const auto& [name, command] : lib::command_table())
        if (auto r = record_name(command.result)) roots.insert(*r);
    ts::Hits hits;
    for (const std::string& root : roots) {
        auto samples = written().find(root);
        ASSERT_NE(samples, written().end()) << "no written " << root << " to hold against " << kTypesFile;
        ASSERT_TRUE(d.has(root)) << root << " is not declared in " << kTypesFile;
        for (const Value& v : samples->second) EXPECT_EQ(ts::mismatch(v, d.get(root), d, hits, root), "") << v.dump();
    }
    for (const std::string& root : roots)
        for (const std::string& gap : ts::unmet(d.get(root), d, hits, root)) ADD_FAILURE() << kTypesFile << ": " << gap;
}

TEST(CommandTable, RecordTypesFitWhatTheBackEndReads) {
    const ts::Declarations& d = interface_types();
    std::set<std::string> records;
    for (const auto& [name, command] : lib::command_table())
        for (const lib::ArgDecl& a : command.args)
            if (a.type) records.insert(*record_name(a.type));
    for (const std::string& record : records) {
        auto read = readers().find(record);
        ASSERT_NE(read, readers().end()) << "no reader of " << record << " to hold against " << kTypesFile;
        ASSERT_TRUE(d.has(record)) << record << " is not declared in " << kTypesFile;
        for (const std::string& e : ts::reader_mismatches(d.get(record), d, read->second, record))
            ADD_FAILURE() << kTypesFile << ": " << e;
    }
}

// Every type the interface declares for the records is one of those held against the back end.
TEST(CommandTable, EveryRecordTypeIsHeldAgainstTheBackEnd) {
    const ts::Declarations& d = interface_types();
    std::set<std::string> reached;
    for (const auto& [name, field] : interface_commands()) ts::reachable(field->type, d, reached);
    ts::Type event;
    event.kind = ts::Type::Kind::Ref;
    event.name = "BeamEventPayload";
    ts::reachable(event, d, reached);
    for (const std::string& name : d.names_in(kTypesFile))
        EXPECT_TRUE(reached.count(name)) << name << " in " << kTypesFile << " is carried by no command or event";
}
