#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <list>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "lib/system.hpp"
#include "support/desktop.hpp"
#include "test_env.hpp"
#include "support/error.hpp"

namespace fs = std::filesystem;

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

// The desktop stood in for: the default handler for folders is a desktop entry whose command
// writes what it was given, and a private session bus starts the stand-in file manager
// (build/vv_file_manager) when it is asked for. No program is on PATH. GLib reads the XDG
// folders once per process, so there is one stand-in for the whole process.
class StandInDesktop {
public:
    StandInDesktop() {
        fs::create_directories(t_ / "data" / "applications");
        fs::create_directories(t_ / "config");
        fs::create_directories(t_ / "services");
        fs::create_directories(t_ / "bin");
        testsupport::write_file(t_ / "open-folder", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (t_ / "opened").string() + "\"\n");
        fs::permissions(t_ / "open-folder", fs::perms::owner_all);
        testsupport::write_file(t_ / "data" / "applications" / "vv-folders.desktop",
                                "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + (t_ / "open-folder").string() +
                                    " %f\nMimeType=inode/directory;\n");
        // Handlers whose Exec lines use field codes, quoting and a working folder (a character
        // device), or no file code at all (a named pipe): each writes its folder and arguments.
        fs::create_directories(t_ / "workdir");
        testsupport::write_file(t_ / "record-args", "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                                                         (t_ / "args").string() + "\"\n");
        fs::permissions(t_ / "record-args", fs::perms::owner_all);
        testsupport::write_file(t_ / "data" / "applications" / "vv-codes.desktop",
                                "[Desktop Entry]\nType=Application\nName=Codes\nIcon=vv-icon\nPath=" + (t_ / "workdir").string() +
                                    "\nExec=" + (t_ / "record-args").string() +
                                    " \"two words\" --name=%c %k %%x %i %u %d\nMimeType=inode/chardevice;\n");
        testsupport::write_file(t_ / "data" / "applications" / "vv-plain.desktop",
                                "[Desktop Entry]\nType=Application\nName=Plain\nExec=" + (t_ / "record-args").string() +
                                    " plain\nMimeType=inode/fifo;\n");
        testsupport::write_file(t_ / "config" / "mimeapps.list",
                                "[Default Applications]\ninode/directory=vv-folders.desktop\ninode/chardevice=vv-codes.desktop\n"
                                "inode/fifo=vv-plain.desktop\n");
        testsupport::write_file(t_ / "services" / "org.freedesktop.FileManager1.service",
                                "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=" +
                                    (testsupport::binary_dir() / "vv_file_manager").string() + " " + (t_ / "shown").string() + "\n");
        testsupport::write_file(t_ / "bus.conf",
                                "<busconfig><type>session</type><listen>unix:dir=" + t_.path().string() +
                                    "</listen><auth>EXTERNAL</auth><servicedir>" + (t_ / "services").string() +
                                    "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                                    "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                    "</busconfig>\n");
        std::string out = testsupport::run("dbus-daemon --config-file='" + (t_ / "bus.conf").string() +
                                           "' --fork --print-address=1 --print-pid=1");
        std::istringstream lines(out);
        std::getline(lines, address_);
        lines >> bus_pid_;
        for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) env_.emplace_back(v, (t_ / "data").string());
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) env_.emplace_back(v, (t_ / "config").string());
        env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", address_);
        env_.emplace_back("PATH", (t_ / "bin").string());
    }
    ~StandInDesktop() {
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    }
    bool running() const { return bus_pid_ > 0 && !address_.empty(); }
    // Forgets what the handlers wrote so far.
    void clear() const {
        fs::remove(t_ / "opened");
        fs::remove(t_ / "shown");
        fs::remove(t_ / "args");
    }
    const testsupport::TempDir& dir() const { return t_; }
    // The lines the folder handler ("opened") or the file manager ("shown") wrote, once there
    // are `n` of them (or after five seconds).
    std::vector<std::string> lines(const std::string& name, size_t n) const {
        std::vector<std::string> got;
        for (int i = 0; i < 100; ++i) {
            got.clear();
            std::ifstream in(t_ / name);
            for (std::string l; std::getline(in, l);) got.push_back(l);
            if (got.size() >= n && zombie_children() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return got;
    }

private:
    testsupport::TempDir t_;
    std::string address_;
    pid_t bus_pid_ = -1;
    std::list<testsupport::ScopedEnv> env_;
};

const StandInDesktop& stand_in_desktop() {
    static const StandInDesktop desktop;
    desktop.clear();
    return desktop;
}

}  // namespace

TEST(ShowInFolder, FoldersGoToTheDefaultHandlerAndChildrenAreReaped) {
    const StandInDesktop& desktop = stand_in_desktop();
    ASSERT_TRUE(desktop.running());
    const fs::path folder = desktop.dir() / "take dir,1";
    fs::create_directories(folder);
    for (int i = 0; i < 3; ++i) lib::show_in_folder(folder.string());
    lib::show_in_folder((folder / "gone.wav").string());  // a missing file: its folder
    EXPECT_EQ(desktop.lines("opened", 4), std::vector<std::string>(4, folder.string()));
    EXPECT_EQ(zombie_children(), 0);
    EXPECT_FALSE(fs::exists(desktop.dir() / "shown"));
}

TEST(ShowInFolder, FilesAreSelectedByTheFileManagerOrTheirFolderOpened) {
    const StandInDesktop& desktop = stand_in_desktop();
    ASSERT_TRUE(desktop.running());
    const fs::path folder = desktop.dir() / "take dir";
    fs::create_directories(folder);
    testsupport::write_file(folder / "take 01 \xC3\xA9.wav", "RIFF");
    lib::show_in_folder((folder / "take 01 \xC3\xA9.wav").string());
    EXPECT_EQ(desktop.lines("shown", 1),
              std::vector<std::string>{"ShowItems file://" + desktop.dir().path().string() + "/take%20dir/take%2001%20%C3%A9.wav"});
    {
        // No session bus: the folder is opened instead.
        testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (desktop.dir() / "no-bus").string());
        lib::show_in_folder((folder / "take 01 \xC3\xA9.wav").string());
        EXPECT_EQ(desktop.lines("opened", 1), std::vector<std::string>{folder.string()});
    }
    EXPECT_EQ(desktop.lines("shown", 1).size(), 1u);
    EXPECT_THROW(support::desktop::open_address("vv-no-such-scheme:x"), support::Error);  // no handler for it
}

TEST(ShowInFolder, MessagesNameThePathAsGiven) {
    try {
        lib::show_in_folder("./no/such/./take.wav");
        FAIL();
    } catch (const support::Error& e) {
        EXPECT_STREQ(e.what(), "Path does not exist: ./no/such/./take.wav");
    }
}

// The handler's program is started from its desktop entry by us (GIO's launch would wait on the
// session bus first): the Exec line's quoting and field codes, its working folder, and the file
// added at the end when the line names none.
TEST(ShowInFolder, HandlersStartAsTheirDesktopEntriesSay) {
    const StandInDesktop& desktop = stand_in_desktop();
    lib::show_in_folder("/dev/null");
    const std::string entries = (desktop.dir() / "data" / "applications").string();
    EXPECT_EQ(desktop.lines("args", 8),
              (std::vector<std::string>{(desktop.dir() / "workdir").string(), "two words", "--name=Codes",
                                        entries + "/vv-codes.desktop", "%x", "--icon", "vv-icon", "/dev/null"}));
    desktop.clear();
    const fs::path fifo = desktop.dir() / "a pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    lib::show_in_folder(fifo.string());
    EXPECT_EQ(desktop.lines("args", 3), (std::vector<std::string>{fs::current_path().string(), "plain", fifo.string()}));
}

// A session bus that accepts and never answers (a stopped daemon: the socket listens, nobody
// reads). Revealing a file gives up on it within its bound and opens the folder instead; a
// folder never waits on the bus. Each call must come back (30 s is only the test's patience).
TEST(ShowInFolder, ASilentSessionBusNeverHoldsTheCommand) {
    const StandInDesktop& desktop = stand_in_desktop();
    const fs::path sock = desktop.dir() / "silent-bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sock.string());
    const fs::path folder = desktop.dir() / "silent";
    fs::create_directories(folder);
    testsupport::write_file(folder / "take.wav", "RIFF");
    for (const fs::path& target : {folder / "take.wav", folder}) {
        SCOPED_TRACE(target.string());
        desktop.clear();
        auto done = std::make_shared<std::promise<std::string>>();
        std::thread([done, target] {
            try {
                lib::show_in_folder(target.string());
                done->set_value("returned");
            } catch (const std::exception& e) {
                done->set_value(e.what());
            }
        }).detach();
        std::future<std::string> answer = done->get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "still waiting on the bus";
        EXPECT_EQ(answer.get(), "returned");
        EXPECT_EQ(desktop.lines("opened", 1), std::vector<std::string>{folder.string()});
    }
    ::close(listener);
}
