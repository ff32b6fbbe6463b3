#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "lib/system.hpp"
#include "test_env.hpp"
#include "support/error.hpp"

namespace {

// Children of this process that have ended but were not collected.
int zombie_children() {
    int zombies = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z') ++zombies;
    }
    if (d) closedir(d);
    return zombies;
}

}  // namespace

TEST(ShowInFolder, ChildrenAreReapedNotWaitedFor) {
    testsupport::TempDir t;
    testsupport::write_file(t / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + (t / "calls").string() + "\"\n");
    std::filesystem::permissions(t / "xdg-open", std::filesystem::perms::owner_all);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", t.path().c_str(), 1);
    for (int i = 0; i < 5; ++i) lib::show_in_folder(t.path().string());
    setenv("PATH", old_path.c_str(), 1);

    for (int i = 0; i < 100; ++i) {
        std::ifstream calls(t / "calls");
        int n = 0;
        for (std::string l; std::getline(calls, l);) ++n;
        if (n == 5 && zombie_children() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(zombie_children(), 0);
    EXPECT_EQ(testsupport::read_file(t / "calls").size(), 5 * (t.path().string().size() + 1));
}

TEST(ShowInFolder, MessagesNameThePathAsGiven) {
    try {
        lib::show_in_folder("./no/such/./take.wav");
        FAIL();
    } catch (const support::Error& e) {
        EXPECT_STREQ(e.what(), "Path does not exist: ./no/such/./take.wav");
    }
}
