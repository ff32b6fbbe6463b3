// The updater against a loopback HTTPS server with a certificate made for this run, with
// keys made and artefacts signed at test time by the minisign program.
#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_https_server.hpp"
#include "shell/pure/context.hpp"
#include "shell/pure/minisign.hpp"
#include "shell/pure/updater.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"
#include "test_env.hpp"

using namespace shell;
using namespace testsupport;
namespace fs = std::filesystem;
namespace json = support::json;

namespace {

// Paths of a minisign key pair made with make_key.
struct KeyPair {
    fs::path pub, sec;
    std::string pub_text() const { return read_file(pub); }
    // The settings take the public key as base64 of the whole .pub text, which is the form checked
    // at 405.
    std::string pub_base64() const { return support::base64_encode(pub_text()); }
};

KeyPair make_key(const TempDir& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
    int status = 0;
    // -W makes a key without a password, and stdin from /dev/null keeps minisign from waiting for
    // input.
    testsupport::run("minisign -G -W -p '" + k.pub.string() + "' -s '" + k.sec.string() + "' </dev/null >/dev/null 2>&1", &status);
    if (status != 0) throw std::runtime_error("minisign -G failed");
    return k;
}

// The .minisig text of `file` signed with `key` (prehashed unless `legacy`) over the trusted
// comment `comment`.
std::string sign(const fs::path& file, const KeyPair& key, bool legacy = false, const std::string& comment = "1.7.0") {
    // minisign writes the signature beside the file, and its text is returned.
    fs::path sig = file.string() + ".minisig";
    int status = 0;
    // -l picks the legacy (not prehashed) form; -t sets the trusted comment, whose first word
    // comment_names_version checks against the manifest version.
    testsupport::run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key.sec.string() + "' -m '" + file.string() + "' -x '" +
            sig.string() + "' -t '" + comment + "' </dev/null >/dev/null 2>&1",
        &status);
    if (status != 0) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
}

// A program file as far as its ELF header goes (64 bytes), followed by `body`.
std::string elf(const std::string& body = "", unsigned char cls = ELFCLASS64, unsigned char order = ELFDATA2LSB,
                std::uint16_t type = ET_DYN, std::uint16_t machine = EM_X86_64) {
    // Zero-filled 64 bytes. e_type sits at offset 16 and e_machine at 18, and put16 stores each in
    // the chosen order: ET_DYN (3) becomes 03 00 for LSB and 00 03 for MSB.
    std::string h(64, '\0');
    h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[EI_CLASS] = static_cast<char>(cls);
    h[EI_DATA] = static_cast<char>(order), h[EI_VERSION] = EV_CURRENT;
    auto put16 = [&](size_t at, std::uint16_t v) {
        h[at + (order == ELFDATA2MSB ? 1 : 0)] = static_cast<char>(v & 0xff);
        h[at + (order == ELFDATA2MSB ? 0 : 1)] = static_cast<char>(v >> 8);
    };
    put16(16, type);
    put16(18, machine);
    return h + body;
}

// A manifest with one artefact entry under `platform`. The size field is written only when given,
// and notes and date are fixed so check's fields can be compared.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     std::optional<std::uint64_t> size = std::nullopt, const std::string& platform = "linux-x86_64") {
    json::Value entry = {{"url", url}, {"signature", signature}};
    if (size) entry["size"] = *size;
    json::Value m = {{"version", version}, {"notes", "Faster waveforms"}, {"pub_date", "2026-12-16T12:00:00Z"},
                     {"platforms", {{platform, entry}}}};
    return json::write_compact(m);
}

// Only the permission bits are kept. If stat fails, st stays zeroed and 0 is returned.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Names are sorted so a folder's contents compare equal to a fixed list.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Updater : public ::testing::Test {
protected:
    // Both external tools are needed, so the test is skipped without them. The fake server serves
    // the `site` folder with a CA trusted for this run, and the program starts as an executable
    // "old program".
    void SetUp() override {
        if (!have_tool("minisign") || !have_tool("openssl")) GTEST_SKIP() << "minisign and openssl are needed";
        key = make_key(keys, "release");
        other = make_key(keys, "other");
        server = std::make_unique<FakeHttpsServer>("", site.path().string());
        server->trust_ca();
        settings = updater::parse_settings(&settings_json());
        program = (install / "redavide-vevav").string();
        write_file(program, "old program");
        fs::permissions(program, fs::perms(0755));
    }

    const json::Value& settings_json() {
        // Kept in a member so the pointer passed to parse_settings refers to a live object.
        entry = {{"endpoints", {server->url("/files/update.json")}}, {"pubkey", key.pub_base64()}};
        return entry;
    }

    // Publishes `content` as the artefact "new" with a manifest for `version`.
    std::string publish(const std::string& version, const std::string& content, const KeyPair* signer = nullptr,
                        bool legacy = false, std::optional<std::uint64_t> size = std::nullopt,
                        const std::string& route = "/files/new", std::optional<std::string> comment = std::nullopt) {
        // The manifest may point at a route other than where the file lies, which lets cases send
        // the download to a failing or slow route.
        write_file(site / "new", content);
        std::string sig = sign(site / "new", signer ? *signer : key, legacy, comment.value_or(version));
        write_file(site / "update.json", manifest(version, server->url(route), sig, size));
        return sig;
    }

    updater::Release found() {
        // The installed version is taken as 1.6.0 with a portable install, so any manifest version
        // above it is offered.
        auto r = updater::check(settings, parse_semver("1.6.0"), updater::InstallKind::Portable);
        if (!r) throw std::runtime_error("no update found");
        return *r;
    }

    TempDir keys, site, install;
    KeyPair key, other;
    std::unique_ptr<FakeHttpsServer> server;
    json::Value entry;
    updater::Settings settings;
    std::string program;
};

}  // namespace

TEST(UpdaterSettings, TheBuiltInEntry) {
    // With no embedded assets the built-in configuration is used, and it must hold only the
    // updater plug-in entry.
    AppContext c = run::inner(EmbeddedAssetSet{});
    ASSERT_EQ(c.config.plugins.size(), 1u);
    const json::Value& e = c.config.plugins.at("updater");
    ASSERT_TRUE(e.is_object());
    EXPECT_EQ(e.size(), 2u);
    ASSERT_EQ(e["endpoints"].size(), 1u);
    Url u = parse_url(e["endpoints"][0].get<std::string>());
    EXPECT_EQ(u.scheme, "https");
    EXPECT_EQ(u.path, "/downloads/update.json");
    // No explicit port, so the default HTTPS port applies.
    EXPECT_FALSE(u.port);
    // The release key: base64 of the two-line public key text, 152 characters, no padding.
    std::string pubkey = e["pubkey"].get<std::string>();
    // 114 bytes are 38 groups of 3, giving 38 × 4 = 152 base64 characters with no padding.
    EXPECT_EQ(pubkey.size(), 152u);
    EXPECT_EQ(pubkey, support::base64_encode(read_file(source_dir() / "config/update-key.pub")));
    EXPECT_EQ(support::base64_decode(pubkey)->size(), 114u);
    EXPECT_NO_THROW(updater::parse_settings(&e));
}

TEST(UpdaterSettings, RefusedEntries) {
    std::string key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEMyNkYyOEI3MTk0MUE4MTUKUldRVnFFRVp0eWh2d3VKMUhSWUx5aitCb29DeHlhNGpDZHdvYWZtNHkzcnhmUVVYb2Y3cjNrSDEK";
    const std::string url = "https://example.invalid/downloads/update.json";
    struct Case {
        json::Value entry;
        const char* says;
    } cases[] = {
        {json::Value::array(), "expected an object"},
        {{{"pubkey", key}}, "\"endpoints\" must be a list"},
        {{{"endpoints", json::Value::array()}, {"pubkey", key}}, "\"endpoints\" must be a list"},
        {{{"endpoints", {7}}, {"pubkey", key}}, "must hold addresses"},
        {{{"endpoints", {"http://example.invalid/downloads/update.json"}}, {"pubkey", key}}, "is not an HTTPS address"},
        {{{"endpoints", {"downloads/update.json"}}, {"pubkey", key}}, "invalid URL"},
        {{{"endpoints", {url}}}, "\"pubkey\" must be"},
        {{{"endpoints", {url}}, {"pubkey", "not base64!"}}, "not base64"},
        {{{"endpoints", {url}}, {"pubkey", support::base64_encode("untrusted comment: x\nRWQ=\n")}}, "malformed public key"},
    };
    // A null entry stands for a configuration with no updater section.
    EXPECT_NE(error_of([] { updater::parse_settings(nullptr); }).find("no \"updater\" entry"), std::string::npos);
    for (const auto& c : cases) {
        std::string err = error_of([&] { updater::parse_settings(&c.entry); });
        EXPECT_NE(err.find(c.says), std::string::npos) << json::write_compact(c.entry) << ": " << err;
        EXPECT_EQ(err.rfind("Invalid updater settings: ", 0), 0u) << err;
    }
}

TEST(UpdaterVersions, SemanticVersionPrecedence) {
    // Each is lower than the next.
    const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.5.9", "1.6.0", "1.6.1", "1.10.0", "2.0.0"};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_LT(compare_semver(parse_semver(order[i]), parse_semver(order[i + 1])), 0) << order[i];
        EXPECT_GT(compare_semver(parse_semver(order[i + 1]), parse_semver(order[i])), 0) << order[i];
    }
    // Build metadata after "+" does not affect precedence.
    EXPECT_EQ(compare_semver(parse_semver("1.6.0+build.7"), parse_semver("1.6.0")), 0);
}

TEST(UpdaterInstallKind, PackageOnlyWhenDpkgListsTheProgram) {
    TempDir info;
    write_file(info / "redavide-vevav.list", "/.\n/usr\n/usr/bin\n/usr/bin/redavide-vevav\n");
    using K = updater::InstallKind;
    // The package counts as installed only when its .list file, named after the package, holds the
    // exact program path.
    EXPECT_EQ(updater::detect_install_kind("/usr/bin/redavide-vevav", "redavide-vevav", info.path()), K::DebianPackage);
    EXPECT_EQ(updater::detect_install_kind("/opt/rv/redavide-vevav", "redavide-vevav", info.path()), K::Portable);
    EXPECT_EQ(updater::detect_install_kind("/usr/bin/redavide-vevav", "other", info.path()), K::Portable);
    write_file(info / "redavide-vevav.list", "/usr/share/applications/x.desktop\n");
    // The list no longer names the program, so the install is portable even though the package
    // exists.
    EXPECT_EQ(updater::detect_install_kind("/usr/bin/redavide-vevav", "redavide-vevav", info.path()), K::Portable);
    EXPECT_EQ(updater::platform_key(K::Portable), "linux-x86_64");
    EXPECT_EQ(updater::platform_key(K::DebianPackage), "linux-x86_64-deb");
    // apt-get is run through pkexec so that installing asks for authorisation.
    EXPECT_EQ(updater::package_install_command("/tmp/u/update.deb"),
              (std::vector<std::string>{"pkexec", "/usr/bin/apt-get", "install", "-y", "/tmp/u/update.deb"}));
}

TEST_F(Updater, VerifiesBothSignatureFormsAndRefusesTampering) {
    // Over 100000 bytes, so the file is larger than a trivial buffer.
    write_file(site / "f", std::string(100000, 'a') + "the signed bytes");
    for (bool legacy : {false, true}) {
        std::string text = sign(site / "f", key, legacy);
        minisign::Signature sig = minisign::parse_signature(text);
        // The prehashed form is minisign's default; -l gives the legacy one.
        EXPECT_EQ(sig.prehashed, !legacy);
        minisign::PublicKey pk = minisign::parse_public_key(key.pub_text());
        EXPECT_NO_THROW(minisign::verify_file((site / "f").string(), sig, pk));

        // One byte differs from the signed file, so the file signature fails.
        write_file(site / "g", std::string(100000, 'a') + "the signed bytez");
        EXPECT_NE(error_of([&] { minisign::verify_file((site / "g").string(), sig, pk); }).find("does not verify"),
                  std::string::npos);
        minisign::Signature altered = sig;
        // The trusted comment is covered by its own signature, so changing it fails even though
        // the file is unchanged.
        altered.trusted_comment += "!";
        EXPECT_NE(error_of([&] { minisign::verify_file((site / "f").string(), altered, pk); }).find("trusted comment"),
                  std::string::npos);
        std::string err = error_of([&] {
            minisign::verify_file((site / "f").string(), sig, minisign::parse_public_key(other.pub_text()));
        });
        // A key of its own gives a distinct message, not a generic verification failure.
        EXPECT_NE(err.find("signed with another key"), std::string::npos) << err;
    }
    EXPECT_NE(error_of([] { minisign::parse_signature("untrusted comment: x\nRUQ=\n"); }).find("malformed"), std::string::npos);
}

TEST_F(Updater, CheckAnswersOnlyANewerRelease) {
    publish("1.7.0", "new program");
    updater::Release r = found();
    EXPECT_EQ(r.version, "1.7.0");
    EXPECT_EQ(r.notes, "Faster waveforms");
    EXPECT_EQ(r.date, "2026-12-16T12:00:00Z");
    EXPECT_EQ(r.url, server->url("/files/new"));

    // Equal, older, equal by build metadata, and a prerelease of the same version are all not
    // newer, so check returns nothing.
    for (const char* v : {"1.6.0", "1.5.9", "1.6.0+build.9", "1.6.0-rc.1"}) {
        publish(v, "x");
        EXPECT_FALSE(updater::check(settings, parse_semver("1.6.0"), updater::InstallKind::Portable)) << v;
    }
    // A newer release without an artefact for this platform is an error, not silence.
    publish("1.7.0", "x");
    // The manifest only has the portable key, so asking for the Debian key reports the newer
    // release as unusable.
    std::string err = error_of([&] { updater::check(settings, parse_semver("1.6.0"), updater::InstallKind::DebianPackage); });
    EXPECT_NE(err.find("not for linux-x86_64-deb"), std::string::npos) << err;

    write_file(site / "update.json", "{ not json");
    EXPECT_NE(error_of([&] { found(); }).find("not valid JSON"), std::string::npos);
    // The artefact address uses plain HTTP and must be refused at check time.
    write_file(site / "update.json", manifest("1.7.0", "http://localhost/new", sign(site / "new", key)));
    EXPECT_NE(error_of([&] { found(); }).find("not an HTTPS address"), std::string::npos);
    fs::remove(site / "update.json");
    // Without the manifest the server answers 404, and that is reported, not treated as no update.
    EXPECT_NE(error_of([&] { found(); }).find("answered 404"), std::string::npos);
}

TEST_F(Updater, PortableInstallReplacesTheProgramInOneStep) {
    for (bool legacy : {false, true}) {
        write_file(program, "old program");
        // An ELF header in front of the payload lets the machine check in install accept it.
        std::string content = elf(std::string(200000, 'n') + (legacy ? "legacy" : "prehashed"));
        publish("1.7.0", content, nullptr, legacy, content.size());
        std::optional<std::uint64_t> started;
        std::uint64_t progressed = 0;
        int finished = 0;
        updater::DownloadEvents ev{[&](std::optional<std::uint64_t> n) { started = n; }, [&](std::size_t n) { progressed += n; },
                                   [&] { ++finished; }};
        updater::Verified v = updater::download(found(), settings, updater::InstallKind::Portable, program, ev);
        EXPECT_EQ(read_file(program), "old program") << "nothing is replaced before install";
        // install moves the old program to a hidden ".<name>.previous" beside it and returns that
        // path.
        std::string previous = updater::install(v, program);
        EXPECT_EQ(read_file(program), content);
        EXPECT_EQ(mode_of(program), 0755u);
        EXPECT_EQ(started, content.size());
        EXPECT_EQ(progressed, content.size());
        EXPECT_EQ(finished, 1);
        // The old program stays beside until the new one has started.
        EXPECT_EQ(previous, (install / ".redavide-vevav.previous").string());
        EXPECT_EQ(read_file(previous), "old program");
        // keep_new deletes the previous copy, leaving only the program.
        updater::keep_new(previous);
        EXPECT_EQ(files_in(install.path()), std::vector<std::string>{"redavide-vevav"});
    }
}

TEST_F(Updater, RefusedDownloadsReplaceNothing) {
    updater::DownloadEvents none;
    auto attempt = [&]() {
        return error_of([&] {
            updater::Verified v = updater::download(found(), settings, updater::InstallKind::Portable, program, none);
            // install also runs, so a refusal at any stage must still leave the program as it was.
            updater::install(v, program);
        });
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* says;
    } cases[] = {
        {"bad signature",
         [&] {
             std::string sig = publish("1.7.0", "genuine");
             write_file(site / "new", "tampered");
             (void)sig;
         },
         "does not verify"},
        {"another key", [&] { publish("1.7.0", "from someone else", &other); }, "signed with another key"},
        {"cut short", [&] { publish("1.7.0", std::string(5000, 'c'), nullptr, false, std::nullopt, "/cut/new"); }, "download"},
        {"wrong size", [&] { publish("1.7.0", "twelve bytes", nullptr, false, 13); }, "13"},
        {"missing artefact", [&] { publish("1.7.0", "x", nullptr, false, std::nullopt, "/files/gone"); }, "answered 404"},
    };
    for (const auto& c : cases) {
        write_file(program, "old program");
        c.prepare();
        std::string err = attempt();
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(read_file(program), "old program") << c.name;
        EXPECT_EQ(files_in(install.path()), std::vector<std::string>{"redavide-vevav"}) << c.name;
    }
    // An insecure address is refused before anything is fetched.
    updater::Release r = [&] {
        publish("1.7.0", "x");
        return found();
    }();
    // The URL is changed after check, so download itself must refuse HTTP before it connects.
    r.url = "http://localhost:1/new";
    EXPECT_NE(error_of([&] { updater::download(r, settings, updater::InstallKind::Portable, program, none); })
                  .find("not an HTTPS address"),
              std::string::npos);
}

TEST_F(Updater, PackageInstallHandsTheVerifiedPackageToThePackageTool) {
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    fs::path tool = keys / "tool.sh";
    fs::path seen = keys / "seen";
    write_file(tool, "#!/bin/sh\ncat \"$1\" > '" + seen.string() + "'\necho \"$1\" >> '" + seen.string() + "'\n");
    fs::permissions(tool, fs::perms(0755));
    write_file(site / "update.json", "");
    publish("1.7.0", "a debian package", nullptr, false, std::nullopt);
    // The package manifest entry.
    write_file(site / "update.json",
               manifest("1.7.0", server->url("/files/new"), sign(site / "new", key), std::nullopt, "linux-x86_64-deb"));
    auto r = updater::check(settings, parse_semver("1.6.0"), updater::InstallKind::DebianPackage);
    ASSERT_TRUE(r);
    updater::Verified v = updater::download(*r, settings, updater::InstallKind::DebianPackage, program, {});
    // The last argument replaces the pkexec/apt-get command, and the package path is appended to
    // it.
    updater::install(v, program, {tool.string()});
    std::string got = read_file(seen);
    // "a debian package" is 16 characters, so these are the downloaded bytes; the path follows
    // after them.
    EXPECT_EQ(got.substr(0, 16), "a debian package");
    EXPECT_NE(got.find(".deb"), std::string::npos);
    // A package install leaves the portable program file as it was.
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the package's folder is removed";

    fs::path failing = keys / "fail.sh";
    write_file(failing, "#!/bin/sh\nexit 126\n");
    fs::permissions(failing, fs::perms(0755));
    v = updater::download(*r, settings, updater::InstallKind::DebianPackage, program, {});
    // A tool that fails (here with exit 126) is reported as a refused authorisation.
    EXPECT_EQ(error_of([&] { updater::install(v, program, {failing.string()}); }), "The installation was not authorised");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    ::unsetenv("TMPDIR");
}

TEST(UpdaterSignedVersion, TheTrustedCommentsFirstWordNamesTheVersion) {
    struct Case {
        const char* comment;
        const char* version;
        bool names;
    } cases[] = {
        {"1.7.0", "1.7.0", true},          {"1.7.0 legacy", "1.7.0", true}, {"1.7.0\tbuilt 2027-01-15", "1.7.0", true},
        {"v1.7.0", "1.7.0", true},         {"1.7.0", "v1.7.0", true},       {"v1.7.0", "v1.7.0", true},
        {"1.7.0-rc.1", "1.7.0", false},    {"1.7.0", "1.7.0-rc.1", false},  {"1.7.0+build.2", "1.7.0", false},
        {"1.7", "1.7.0", false},           {"9.9.9", "1.7.0", false},       {"vv1.7.0", "1.7.0", false},
        {" 1.7.0", "1.7.0", false},        {"", "1.7.0", false},            {"release", "1.7.0", false},
        {"timestamp:1700000000\tfile:redavide-vevav\thashed", "1.7.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::comment_names_version(c.comment, c.version), c.names) << "\"" << c.comment << "\" / " << c.version;
}

TEST_F(Updater, ASignatureForAnotherVersionInstallsNothing) {
    // Whoever answers for the manifest (but has not the key) offers an old signed release as new.
    struct Case {
        const char* manifest_version;
        const char* comment;
        bool installs;
    } cases[] = {
        {"9.9.9", "1.7.0", false}, {"1.7.0", "1.7.0-rc.1", false}, {"1.7.0", "release", false},
        {"1.7.0", "1.7.0 legacy", true}, {"v1.7.0", "1.7.0", true},
    };
    for (const auto& c : cases) {
        write_file(program, "old program");
        std::string content = elf(std::string("signed for ") + c.comment);
        publish(c.manifest_version, content, nullptr, false, std::nullopt, "/files/new", std::string(c.comment));
        std::string err = error_of([&] {
            updater::Verified v = updater::download(found(), settings, updater::InstallKind::Portable, program, {});
            // On success keep_new drops the previous copy, so the folder check below holds in both
            // outcomes.
            updater::keep_new(updater::install(v, program));
        });
        if (c.installs) {
            EXPECT_EQ(err, "(no error)") << c.comment;
            EXPECT_EQ(read_file(program), content) << c.comment;
        } else {
            EXPECT_EQ(err, std::string("The update's signature is for \"") + c.comment + "\", not for version " +
                               c.manifest_version + ": the release manifest does not match what was signed");
            EXPECT_EQ(read_file(program), "old program") << c.comment;
        }
        EXPECT_EQ(files_in(install.path()), std::vector<std::string>{"redavide-vevav"}) << c.comment;
    }
}

TEST_F(Updater, OnlyAProgramForThisMachineReplacesThePortableProgram) {
    struct Case {
        const char* name;
        std::string content;
        const char* says;  // nullptr: installed
    } cases[] = {
        {"position-independent program", elf("pie"), nullptr},
        {"fixed-address program", elf("exec", ELFCLASS64, ELFDATA2LSB, ET_EXEC), nullptr},
        {"the Debian package", "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n",
         "it is not an ELF executable"},
        {"a script", "#!/bin/sh\necho new\n", "it is not an ELF executable"},
        {"32-bit", elf("", ELFCLASS32), "it is a 32-bit program, this machine runs 64-bit ones"},
        {"big-endian", elf("", ELFCLASS64, ELFDATA2MSB), "its byte order is not this machine's"},
        {"another processor", elf("", ELFCLASS64, ELFDATA2LSB, ET_DYN, EM_AARCH64), "it is for another processor (ELF machine 183)"},
        {"an object file", elf("", ELFCLASS64, ELFDATA2LSB, ET_REL), "it is not an executable (ELF type 1)"},
        {"a core dump", elf("", ELFCLASS64, ELFDATA2LSB, ET_CORE), "it is not an executable (ELF type 4)"},
        {"a header cut short", elf().substr(0, 18), "its ELF header is cut short"},
    };
    for (const auto& c : cases) {
        write_file(program, "old program");
        publish("1.7.0", c.content);
        updater::Verified v = updater::download(found(), settings, updater::InstallKind::Portable, program, {});
        std::string err = error_of([&] { updater::keep_new(updater::install(v, program)); });
        if (!c.says) {
            EXPECT_EQ(err, "(no error)") << c.name;
            EXPECT_EQ(read_file(program), c.content) << c.name;
        } else {
            EXPECT_EQ(err, std::string("The update is not a program for this machine: ") + c.says) << c.name;
            EXPECT_EQ(read_file(program), "old program") << c.name;
        }
        EXPECT_EQ(files_in(install.path()), std::vector<std::string>{"redavide-vevav"}) << c.name;
    }
    // The test binary itself is a program for this machine.
    EXPECT_NO_THROW(updater::check_program("/proc/self/exe"));
}

TEST_F(Updater, TheReplacedProgramComesBackWhenTheNewOneDoesNotStart) {
    // A stale previous copy is present; install must replace it, since 698 then reads the old
    // program from that path.
    write_file(install / ".redavide-vevav.previous", "left by an update that never started");
    publish("1.7.0", elf("new program"));
    updater::Verified v = updater::download(found(), settings, updater::InstallKind::Portable, program, {});
    std::string previous = updater::install(v, program);
    EXPECT_EQ(read_file(previous), "old program");
    EXPECT_EQ(read_file(program), elf("new program"));
    // put_back restores the old program with its permission bits and removes the previous copy.
    updater::put_back(previous, program);
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(mode_of(program), 0755u);
    EXPECT_EQ(files_in(install.path()), std::vector<std::string>{"redavide-vevav"});
    // The previous copy is gone now, so a second put_back fails.
    EXPECT_NE(error_of([&] { updater::put_back(previous, program); }).find("Cannot put the previous program back"),
              std::string::npos);
}

TEST_F(Updater, AnAttemptStopsAtItsDeadline) {
    using namespace std::chrono;
    // A deadline 800 ms from the moment it is called.
    auto soon = [] { return steady_clock::now() + milliseconds(800); };
    // The artefact's server waits three seconds before it answers: the download is stopped.
    write_file(site / "new", "slept");
    // The /sleep/3000 route answers only after 3 s, which is past the deadline.
    write_file(site / "update.json", manifest("1.7.0", server->url("/sleep/3000"), sign(site / "new", key)));
    std::string err = error_of([&] { updater::download(found(), settings, updater::InstallKind::Portable, program, {}, soon()); });
    EXPECT_EQ(err, "The update did not finish in time and was stopped");
    EXPECT_EQ(files_in(install.path()), std::vector<std::string>{"redavide-vevav"});

    // Downloaded in time, but the deadline passed before the replacement: nothing is replaced.
    publish("1.7.0", elf("new program"));
    // (A generous bound for the download itself: a loaded machine may take longer than `soon`.)
    updater::Verified v = updater::download(found(), settings, updater::InstallKind::Portable, program, {},
                                            steady_clock::now() + seconds(60));
    // A deadline of now is already past when install checks it, so nothing is replaced.
    err = error_of([&] { updater::install(v, program, {}, steady_clock::now()); });
    EXPECT_EQ(err, "The update did not finish in time and was stopped");
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(files_in(install.path()), std::vector<std::string>{"redavide-vevav"});

    // A package tool still at work (here: still waiting for the authorisation) is stopped.
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    fs::path tool = keys / "slow-tool.sh", marker = keys / "installed";
    // The tool sleeps 5 s before it writes the marker, which is well past the 800 ms deadline.
    write_file(tool, "#!/bin/sh\nsleep 5\necho \"$1\" > '" + marker.string() + "'\n");
    fs::permissions(tool, fs::perms(0755));
    write_file(site / "update.json",
               manifest("1.7.0", server->url("/files/new"), sign(site / "new", key), std::nullopt, "linux-x86_64-deb"));
    auto r = updater::check(settings, parse_semver("1.6.0"), updater::InstallKind::DebianPackage);
    ASSERT_TRUE(r);
    v = updater::download(*r, settings, updater::InstallKind::DebianPackage, program, {});
    err = error_of([&] { updater::install(v, program, {tool.string()}, soon()); });
    // The tool is stopped at the deadline, not waited for, and its temporary folder is still
    // removed.
    EXPECT_EQ(err, "The update did not finish in time: the package tool was stopped");
    EXPECT_FALSE(fs::exists(marker)) << "the tool was stopped, not waited for";
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    ::unsetenv("TMPDIR");
}
