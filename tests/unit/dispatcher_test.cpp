#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "test_env.hpp"

using support::json::Value;

namespace {
std::optional<lib::Reply> call(const std::string& name, const std::string& args) {
    static lib::ManagedState managed;
    return lib::dispatch(name, Value::parse(args), managed);
}
}  // namespace

TEST(Dispatcher, NamesMatchExactly) {
    for (std::string name : {"Parse_csv", "parse_csv ", " parse_csv", "parse_csvx", "plugin:dialog|open"})
        EXPECT_FALSE(call(name, "{}")) << name;
    EXPECT_EQ(lib::not_found_message("Parse_csv"), "Command Parse_csv not found");
}

TEST(Dispatcher, ArgumentFailures) {
    auto r = call("parse_csv", "{}");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->resolved);
    EXPECT_EQ(r->json, "\"invalid args `csvPath` for command `parse_csv`: command parse_csv missing required key csvPath\"");
    r = call("parse_csv", R"({"csvPath":null})");
    EXPECT_EQ(r->json, "\"invalid args `csvPath` for command `parse_csv`: invalid type: null, expected a string\"");
    r = call("is_directory", R"({"path":3})");
    EXPECT_EQ(r->json, "\"invalid args `path` for command `is_directory`: invalid type: integer `3`, expected a string\"");
}

TEST(Dispatcher, IsDirectory) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "f", "x");
    auto json_path = [](const std::filesystem::path& p) { return support::json::write_compact(Value(p.string())); };
    EXPECT_EQ(call("is_directory", "{\"path\":" + json_path(dir.path()) + ",\"store\":1}")->json, "true");
    EXPECT_EQ(call("is_directory", "{\"path\":" + json_path(dir / "f") + "}")->json, "false");
    EXPECT_EQ(call("is_directory", "{\"path\":" + json_path(dir / "missing") + "}")->json, "false");
}
