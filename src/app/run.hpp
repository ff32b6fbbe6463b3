#pragma once
// Start-up: plug-ins, managed state, setup hook and dispatcher, the context built on its own
// thread, then the shell's event loop. Never returns: the process ends inside the shell
// (0 when the window closes) or with status 101 when the context or the shell fails.
namespace app {

[[noreturn]] void run();

}  // namespace app
