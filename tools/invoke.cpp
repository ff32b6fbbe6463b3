// Runs one application command through the dispatcher, as the interface would call it:
//   invoke COMMAND [ARGS_JSON | -]
// Prints the JSON the interface would receive (the result, or the rejection's JSON string)
// and exits 0 when resolved, 1 when rejected, 2 on bad usage.
#include <iostream>
#include <iterator>
#include <string>

#include "lib/dispatcher.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: invoke COMMAND [ARGS_JSON | -]\n";
        return 2;
    }
    std::string text = argc == 3 ? argv[2] : "{}";
    if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    support::json::Value args;
    try {
        args = support::json::parse(text);
    } catch (const std::exception& e) {
        std::cerr << "invoke: arguments are not JSON: " << e.what() << "\n";
        return 2;
    }

    lib::ManagedState managed;
    auto reply = lib::dispatch(argv[1], args, managed);
    if (!reply) {
        std::cout << support::json::write_compact(support::json::Value(lib::not_found_message(argv[1]))) << "\n";
        return 1;
    }
    std::cout << reply->json << "\n";
    return reply->resolved ? 0 : 1;
}
