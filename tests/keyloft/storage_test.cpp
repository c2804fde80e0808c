// The record store against a real Secret Service (gnome-keyring on the sandbox's
// private session bus), other processes and other tools included.
#include <keyloft/storage.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "stopped_secret_service.h"

namespace {

namespace fs = std::filesystem;
using keyloft::CredentialNames;
using keyloft::SharedRecord;

// Ends in characters that are special to some shells or encodings, so the trips through command
// lines and the store show that they survive.
const std::string kToken = "abcdefghijklmnop+/=~";

// A status of -1 means that the command could not be started or did not exit normally; otherwise
// it is the exit code.
struct RunResult {
    int status = -1;
    std::string out;
};

// Runs a shell command line, capturing its standard output.
RunResult run(const std::string& command) {
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer{};
    size_t got;
    // Reads until end of file before pclose, so a command with more than one buffer of output is
    // not cut off by a closed pipe. Appending by count keeps NUL bytes.
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), got);
    int status = pclose(pipe);
    // pclose gives a wait status, not an exit code: an exit with 3 arrives encoded and has to be
    // unpacked.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Inside single quotes the shell treats nothing as special except the closing quote. A quote in
// the text therefore closes the string, adds an escaped quote and opens a new string: a'b becomes
// 'a'\''b'.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The names are quoted here but args is inserted as it stands, so callers quote any part of it
// that holds JSON or other special characters.
std::string tool(const CredentialNames& names, const std::string& args) {
    return std::string(KEYLOFT_STORE_TOOL) + " " + shell_quote(names.service) + " " +
           shell_quote(names.user_name) + " " + args;
}

// Names of their own for each test, so that tests do not see each other's items.
CredentialNames test_names() {
    // Gives, for example, keyloft.test.Duplicates. GoogleTest returns null here when no test is
    // running, so this has to be called from within a test.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return {std::string("keyloft.test.") + info->name(), "shared"};
}

// printf %s adds no newline and leaves backslashes and percent signs in the text alone, so the
// item holds exactly the given bytes. extra takes further attribute pairs such as "extra one". The
// ASSERT returns from this helper only; the calling test goes on with the failure recorded.
void store_with_secret_tool(const CredentialNames& names, const std::string& text,
                            const std::string& extra = "") {
    RunResult r = run("printf %s " + shell_quote(text) + " | secret-tool store --label=test service " +
                      shell_quote(names.service) + " username " + shell_quote(names.user_name) + " " + extra);
    ASSERT_EQ(r.status, 0);
}

std::string lookup_with_secret_tool(const CredentialNames& names) {
    return run("secret-tool lookup service " + shell_quote(names.service) + " username " +
               shell_quote(names.user_name))
        .out;
}

// Counts the lines that start with "[/", the object path that heads each item found. Both output
// streams are merged before the count. grep -c prints 0 but exits with 1 when nothing matches, so
// the status is not looked at.
size_t count_items(const CredentialNames& names) {
    RunResult r = run("secret-tool search --all service " + shell_quote(names.service) + " username " +
                      shell_quote(names.user_name) + " 2>&1 | grep -c '^\\[/'");
    return static_cast<size_t>(std::atoi(r.out.c_str()));
}

TEST(RecordStorage, NamesAreTheSharedOnes) {
    // Written out as literals on purpose: a changed name would make records that are already
    // stored impossible to find.
    CredentialNames names = keyloft::signin_config_names();
    EXPECT_EQ(names.service, "ir.corvane.desktop.signin");
    EXPECT_EQ(names.user_name, "shared");
}

TEST(RecordStorage, WriteReadReplaceDelete) {
    CredentialNames names = test_names();
    // A missing entry is a success that holds an empty optional, not an error, so the two have to
    // be checked separately.
    auto nothing = keyloft::read_record(names);
    ASSERT_FALSE(nothing.is_error()) << nothing.error().text();
    EXPECT_FALSE(nothing.value());
    // Deleting what is not there succeeds, which lets callers delete without reading first.
    EXPECT_FALSE(keyloft::delete_record(names).is_error());

    SharedRecord first{1, "user-1", kToken, 1000};
    ASSERT_FALSE(keyloft::write_record(names, first.to_json()).is_error());
    auto read = keyloft::read_record(names);
    ASSERT_FALSE(read.is_error()) << read.error().text();
    ASSERT_TRUE(read.value());
    EXPECT_EQ(*read.value(), first);
    EXPECT_EQ(lookup_with_secret_tool(names), first.to_json());  // stored unchanged

    SharedRecord second{1, "user-2", kToken + "x", -5};
    ASSERT_FALSE(keyloft::write_record(names, second.to_json()).is_error());
    // Writing the same text twice has to replace the item, not add a second one, as the count
    // below shows.
    ASSERT_FALSE(keyloft::write_record(names, second.to_json()).is_error());
    EXPECT_EQ(count_items(names), 1u);
    // Another process of the user sees it.
    RunResult other = run(tool(names, "read"));
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, "record user-2 -5\n");

    ASSERT_FALSE(keyloft::delete_record(names).is_error());
    EXPECT_EQ(run(tool(names, "read")).out, "none\n");
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
    EXPECT_EQ(count_items(names), 0u);

    // And the other way round: written by another process, read here.
    ASSERT_EQ(run(tool(names, "write " + shell_quote(first.to_json()))).out, "ok\n");
    // Reads again in this process after the other one wrote, so a result remembered from the
    // earlier reads or the delete would show up here.
    read = keyloft::read_record(names);
    ASSERT_FALSE(read.is_error());
    ASSERT_TRUE(read.value());
    EXPECT_EQ(*read.value(), first);
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
}

TEST(RecordStorage, FindsAnItemThatSecretToolStored) {
    CredentialNames names = test_names();
    SharedRecord record{1, "u", kToken, 7};
    // The added blank and newline are JSON whitespace, which decoding ignores. The item carries
    // just the service and username attributes, so reading must not depend on others.
    store_with_secret_tool(names, " " + record.to_json() + "\n");
    auto read = keyloft::read_record(names);
    ASSERT_FALSE(read.is_error()) << read.error().text();
    ASSERT_TRUE(read.value());
    EXPECT_EQ(*read.value(), record);
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
}

TEST(RecordStorage, InvalidTextIsNoRecordAndStaysUntilDeleted) {
    CredentialNames names = test_names();
    // In turn: an unsupported version, a token of 15 bytes, one short of the minimum, and text
    // that is no JSON.
    const std::string texts[] = {
        R"({"v":2,"user_id":"u","refresh_token":"abcdefghijklmnop"})",
        R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmno"})",
        "not json at all",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        store_with_secret_tool(names, text);
        auto read = keyloft::read_record(names);
        ASSERT_FALSE(read.is_error()) << read.error().text();
        // Unusable text reads like a missing entry, not like a failing store; the lookup below
        // tells the two apart by finding the text still there.
        EXPECT_FALSE(read.value());
        EXPECT_EQ(lookup_with_secret_tool(names), text);  // left in place
        ASSERT_FALSE(keyloft::delete_record(names).is_error());
        EXPECT_EQ(count_items(names), 0u);
    }
    store_with_secret_tool(names, "junk");
    SharedRecord record{1, "u", kToken, 1};
    ASSERT_FALSE(keyloft::write_record(names, record.to_json()).is_error());  // replaces it
    EXPECT_EQ(lookup_with_secret_tool(names), record.to_json());
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
}

// Items that carry further attributes match the same search; the newest counts, a
// write leaves one item, a delete removes all.
TEST(RecordStorage, Duplicates) {
    CredentialNames names = test_names();
    SharedRecord older{1, "older", kToken, 1};
    SharedRecord newer{1, "newer", kToken, 2};
    // The differing "extra" value makes this a separate item; with equal attributes the second
    // store would replace the first.
    store_with_secret_tool(names, older.to_json(), "extra one");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // item times are in seconds
    store_with_secret_tool(names, newer.to_json(), "extra two");
    ASSERT_EQ(count_items(names), 2u);
    auto read = keyloft::read_record(names);
    ASSERT_FALSE(read.is_error());
    ASSERT_TRUE(read.value());
    EXPECT_EQ(read.value()->user_id, "newer");

    SharedRecord written{1, "written", kToken, 3};
    ASSERT_FALSE(keyloft::write_record(names, written.to_json()).is_error());
    EXPECT_EQ(count_items(names), 1u);
    EXPECT_EQ(keyloft::read_record(names).value()->user_id, "written");

    // One item comes from write_record and one from secret-tool, so the delete has to remove items
    // of both origins.
    store_with_secret_tool(names, older.to_json(), "extra three");
    ASSERT_EQ(count_items(names), 2u);
    ASSERT_FALSE(keyloft::delete_record(names).is_error());
    EXPECT_EQ(count_items(names), 0u);
}

TEST(RecordStorage, RefusesAHugeTextBeforeAskingTheStore) {
    CredentialNames names = test_names();
    // 8 MiB, far above the 4233 bytes that the longest valid record takes.
    std::string huge(8 * 1024 * 1024, 'a');
    auto written = keyloft::write_record(names, huge);
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(count_items(names), 0u);
    // The largest valid record still fits.
    SharedRecord largest{1, std::string(64, 'u'), std::string(4096, 't'), INT64_MIN};
    ASSERT_FALSE(keyloft::write_record(names, largest.to_json()).is_error());
    EXPECT_EQ(*keyloft::read_record(names).value(), largest);
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
}

TEST(RecordStorage, ManyThreadsAtOnce) {
    CredentialNames names = test_names();
    SharedRecord record{1, "u", kToken, 9};
    ASSERT_FALSE(keyloft::write_record(names, record.to_json()).is_error());
    // The threads add to one atomic counter, which is checked once after they are joined, instead
    // of asserting from inside the threads.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The lambda captures names, record and failures by reference, so the threads must be
        // joined before this scope ends. No ASSERT may come in between, since leaving with a
        // joinable thread terminates the process.
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                auto read = keyloft::read_record(names);
                if (read.is_error() || !read.value() || *read.value() != record)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
}

// A store that cannot be reached is a failure for every operation: never "no
// entry", never success, never a crash.
void expect_unreachable(const std::string& environment, const CredentialNames& names) {
    for (const char* op : {"read", "delete", "write '{}'"}) {
        SCOPED_TRACE(environment + " " + op);
        // environment is a command prefix such as "env NAME=value" that runs the tool in its
        // altered surroundings, while this process keeps its own bus. The tool reports a failed
        // operation with exit code 3 and the word "failure".
        RunResult r = run(environment + " " + tool(names, op) + " 2>/dev/null");
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "failure\n");
    }
}

// A daemon that takes calls and never answers: every operation fails within the call
// limit instead of waiting for the bus's own time-out, and the store works again once
// the daemon goes on.
TEST(RecordStorage, StoppedSecretServiceFailsWithinTheCallLimit) {
    CredentialNames names = test_names();
    SharedRecord record{1, "user-1", kToken, 1000};
    ASSERT_FALSE(keyloft::write_record(names, record.to_json()).is_error());
    {
        // The inner scope sets how long the daemon stays stopped; it must close before the final
        // read. The futures are declared later and so are destroyed first, while the daemon is
        // still stopped.
        keyloft_test::StoppedSecretService stopped;
        ASSERT_TRUE(stopped.stopped());
        // launch::async starts the operation at once in a thread of its own. The default policy
        // could defer it until get(), and the three would then run one after the other. The clock
        // is read inside the thread, so the wait for get() is not counted.
        auto timed = [](auto operation) {
            return std::async(std::launch::async, [operation] {
                auto start = std::chrono::steady_clock::now();
                bool failed = operation();
                return std::make_pair(failed, std::chrono::steady_clock::now() - start);
            });
        };
        auto read = timed([names] { return keyloft::read_record(names).is_error(); });
        auto write = timed([names] { return keyloft::write_record(names, "{}").is_error(); });
        auto remove = timed([names] { return keyloft::delete_record(names).is_error(); });
        for (auto* outcome : {&read, &write, &remove}) {
            auto [failed, took] = outcome->get();
            EXPECT_TRUE(failed);
            // The two seconds are slack for scheduling. As the three calls overlap, a call that
            // had to wait for another's full limit first would exceed this bound.
            EXPECT_LT(took, keyloft::kStoreCallLimit + std::chrono::seconds(2));
        }
    }
    auto again = keyloft::read_record(names);
    ASSERT_FALSE(again.is_error()) << again.error().text();
    // The record is unchanged, so neither the failed write of "{}" nor the failed delete has taken
    // effect by the time of this read. An empty optional would not compare equal either.
    EXPECT_EQ(again.value(), record);
    EXPECT_FALSE(keyloft::delete_record(names).is_error());
}

TEST(RecordStorage, NoSessionBus) {
    CredentialNames names = test_names();
    // The three cases are no address at all, an address where nothing listens, and one that cannot
    // be parsed. Removing DISPLAY as well rules out starting a bus through X11.
    expect_unreachable("env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY", names);
    expect_unreachable("env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", names);
    expect_unreachable("env DBUS_SESSION_BUS_ADDRESS=garbage", names);
}

TEST(RecordStorage, BusWithoutSecretService) {
    CredentialNames names = test_names();
    // A bus that can start no services, so nothing activates a keyring on demand.
    fs::path config = fs::temp_directory_path() / "keyloft-bare-bus.conf";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before a bus reads it.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // The trailing "--" makes the tool's command line the program that dbus-run-session runs, so
    // each of the three operations gets a fresh bus that ends with it.
    expect_unreachable("dbus-run-session --config-file=" + config.string() + " --", names);
    fs::remove(config);
}

// A bus that goes away under an open store connection must not end the process
// (GLib's shared bus connection would raise SIGTERM): the next call just fails.
TEST(RecordStorage, SurvivesABusThatGoesAway) {
    CredentialNames names = test_names();
    fs::path work = fs::temp_directory_path() / "keyloft-vanishing-bus";
    fs::create_directories(work / "home");
    fs::create_directories(work / "run");
    // A runtime directory is expected to be accessible to its owner alone.
    fs::permissions(work / "run", fs::perms::owner_all);
    std::ofstream(work / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    std::string w = work.string();
    // Starts a private bus and keyring, then polls up to 100 times at 0.05 s, about 5 s, for the
    // secrets name to appear. The tool reads from the fifo "go"; opening its write end as
    // descriptor 4 keeps the tool waiting. Once "open" shows up in the file "held", the bus is
    // killed, and the line "now" lets the tool make its next call on the dead connection.
    std::string script =
        "cd " + w + " && export HOME=" + w + "/home XDG_RUNTIME_DIR=" + w +
        "/run && "
        "export DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --config-file=bus.conf --fork --print-address=1 "
        "--print-pid=3 3>bus.pid) && "
        "(echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1) && "
        "for i in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
        "| grep -q true && break; sleep 0.05; done; "
        "mkfifo go; " +
        tool(names, "hold") +
        " <go >held 2>/dev/null & tool=$!; exec 4>go; "
        "for i in $(seq 100); do grep -q open held && break; sleep 0.05; done; "
        "kill $(cat bus.pid); sleep 0.3; "
        "echo now >&4; wait $tool; echo \"exit $?\"; cat held";
    // Quoting the whole script again is what lets the single quotes that tool() put into it reach
    // the inner shell intact.
    RunResult r = run("sh -c " + shell_quote(script));
    // The exit line comes first because "held" is printed after the wait. Death by SIGTERM would
    // show as 143, that is 128 + 15, and without the "failure" line.
    EXPECT_EQ(r.out, "exit 3\nopen\nfailure\n");
    fs::remove_all(work);
}

// Runs in a sandbox of its own: once locked, the collection stays locked.
TEST(RecordStorage, LockedCollectionIsAFailure) {
    CredentialNames names = test_names();
    SharedRecord record{1, "u", kToken, 1};
    ASSERT_FALSE(keyloft::write_record(names, record.to_json()).is_error());

    RunResult alias =
        run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
            "--method org.freedesktop.Secret.Service.ReadAlias default");
    ASSERT_EQ(alias.status, 0);
    // The reply holds the object path between single quotes, so the text between the first two
    // quotes is the path of the default collection.
    size_t start = alias.out.find('\'');
    size_t end = alias.out.find('\'', start + 1);
    // Also covers a reply without quotes: start is then npos, start + 1 wraps to 0, and the second
    // search finds nothing either.
    ASSERT_NE(end, std::string::npos) << alias.out;
    std::string collection = alias.out.substr(start + 1, end - start - 1);
    RunResult lock =
        run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
            "--method org.freedesktop.Secret.Service.Lock \"['" +
            collection + "']\"");
    ASSERT_EQ(lock.status, 0) << lock.out;

    auto read = keyloft::read_record(names);
    ASSERT_TRUE(read.is_error());
    // Looks for the word itself, so that an unrelated failure, such as an unreachable bus, does
    // not pass as the locked case.
    EXPECT_NE(read.error().text().find("locked"), std::string::npos) << read.error().text();
    EXPECT_TRUE(keyloft::write_record(names, record.to_json()).is_error());
    EXPECT_TRUE(keyloft::delete_record(names).is_error());
    EXPECT_EQ(count_items(names), 1u);  // still there
    // A new item cannot go into the locked collection either.
    CredentialNames fresh{names.service + ".fresh", "shared"};
    EXPECT_TRUE(keyloft::write_record(fresh, record.to_json()).is_error());
    EXPECT_EQ(run(tool(names, "read")).out, "failure\n");
}

}  // namespace
