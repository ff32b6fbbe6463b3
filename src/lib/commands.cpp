#include "lib/commands.hpp"

#include <sys/stat.h>

#include "csv_parser.hpp"
#include "lib/records.hpp"
#include "zip_import.hpp"

namespace lib {

using support::json::Value;

namespace {

// Rows of the table. Keep one command per block so additions do not collide.
void add_engine_commands(std::unordered_map<std::string, Handler>& t) {
    t["parse_csv"] = [](const Args& a, ManagedState&) -> Value {
        std::string csv_path = a.text("csvPath");
        return to_json_array(csv_parser::parse_csv(csv_path));
    };
}

void add_zip_commands(std::unordered_map<std::string, Handler>& t) {
    t["import_zip"] = [](const Args& a, ManagedState&) -> Value {
        std::string zip_path = a.text("zipPath");
        return to_json(zip_import::import_zip(zip_path));
    };
}

void add_system_commands(std::unordered_map<std::string, Handler>& t) {
    t["is_directory"] = [](const Args& a, ManagedState&) -> Value {
        std::string path = a.text("path");
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
}

}  // namespace

const std::unordered_map<std::string, Handler>& command_table() {
    static const std::unordered_map<std::string, Handler> table = [] {
        std::unordered_map<std::string, Handler> t;
        add_engine_commands(t);
        add_zip_commands(t);
        add_system_commands(t);
        return t;
    }();
    return table;
}

}  // namespace lib
