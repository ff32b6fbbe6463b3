// Process entry: broken pipes fail the write instead of ending the process, then start-up.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app/run.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    shell::init_process(argc, argv);
#ifdef VV_TEST_HOOKS
    // The test program only: WebDriver control, a stand-in package tool, a failing answer route.
    shell::TestSwitches t;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) t.automation = true;
    if (const char* tool = std::getenv("VV_TEST_PACKAGE_TOOL")) {
        t.package_tool = {tool};
        const char* kind = std::getenv("VV_TEST_INSTALL_KIND");
        t.debian_package = kind && std::strcmp(kind, "deb") == 0;
    }
    t.answer_values_fail = std::getenv("VV_TEST_ANSWER_VALUES_FAIL") != nullptr;
    shell::set_test_switches(std::move(t));
#endif
    app::run();
}
