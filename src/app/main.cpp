// Process entry: broken pipes fail the write instead of ending the process, then start-up.
#include <csignal>

#include "app/run.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    shell::init_process(argc, argv);
    app::run();
}
