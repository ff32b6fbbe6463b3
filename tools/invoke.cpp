// Runs application commands through the dispatcher, as the interface would call them:
//   invoke COMMAND [ARGS_JSON | -] [COMMAND ARGS_JSON]...
// Several commands run in order in one process and share its managed state (the cloud token
// store, for one), as the window's commands do. Prints one line per command: the JSON the
// interface would receive (the result, or the rejection's JSON string). Exits 0 when every
// command resolved, 1 when one was rejected, 2 on bad usage.
#include <iostream>
#include <iterator>
#include <string>

#include "lib/dispatcher.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || (argc > 3 && argc % 2 == 0)) {
        std::cerr << "usage: invoke COMMAND [ARGS_JSON | -] [COMMAND ARGS_JSON]...\n";
        return 2;
    }
    lib::ManagedState managed;
    int status = 0;
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        std::string text = i + 1 < argc ? argv[i + 1] : "{}";
        if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

        support::json::Value args;
        try {
            args = support::json::parse_strict(text);  // as the window's calls are read
        } catch (const std::exception& e) {
            std::cerr << "invoke: arguments are not JSON: " << e.what() << "\n";
            return 2;
        }

        auto reply = lib::dispatch(name, args, managed);
        if (!reply) {
            std::cout << support::json::write_compact(support::json::Value(lib::not_found_message(name))) << std::endl;
            status = 1;
            continue;
        }
        std::cout << reply->json << std::endl;
        if (!reply->resolved) status = 1;
    }
    return status;
}
