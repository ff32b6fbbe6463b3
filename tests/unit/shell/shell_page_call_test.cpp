// The page's call, read once: a repeated "cmd" or "args" is refused, an application command's
// arguments keep a repeated key (its reader refuses it), a plug-in's are as the library reads them.
#include <gtest/gtest.h>

#include "shell/pure/page_call.hpp"

namespace {

std::string refusal(std::string_view text) {
    try {
        shell::read_page_call(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(read)";
}

}  // namespace

TEST(PageCall, RefusesWhatIsNoCall) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"cmd":"get_import_history","cmd":"execute_organize","args":{}})", "invalid message: duplicate field `cmd`"},
        {R"({"cmd":"plugin:window|close","cmd":"get_import_history"})", "invalid message: duplicate field `cmd`"},
        {R"({"cmd":"get_import_history","args":{},"args":{"libraryRoot":"/"}})", "invalid message: duplicate field `args`"},
        {R"({"args":{}})", "invalid message: expected {cmd, args}"},
        {R"({"cmd":7})", "invalid message: expected {cmd, args}"},
        {"[]", "invalid message: expected {cmd, args}"},
        {R"({"cmd":)", "invalid message: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;
}

TEST(PageCall, ArgumentsOfCommandsAndPlugIns) {
    const auto app = shell::read_page_call(R"({"args":{"a":1,"a":2},"cmd":"get_import_history"})");
    EXPECT_EQ(app.cmd, "get_import_history");
    ASSERT_EQ(app.args.size(), 2u);  // both kept: the command refuses the repeated key
    const auto plugin = shell::read_page_call(R"({"cmd":"plugin:store|get","args":{"a":1,"b":[18446744073709551616],"a":2}})");
    EXPECT_EQ(plugin.args, support::json::Value::parse(R"({"a":2,"b":[1.8446744073709552e19]})"));
    EXPECT_EQ(shell::read_page_call(R"({"cmd":"get_import_history"})").args, support::json::Value::object());
}
