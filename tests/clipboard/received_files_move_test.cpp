// Moving a received transfer into place: whole or taken back, through a kill, a failed
// take-back and received names that look like the program's own folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "clipboard/file_list_payload.h"
#include "clipboard/received_files_stage.h"
#include "clipboard/received_files_take_back.h"
#include "clipboard/received_files_writer.h"
#include "tests/support/append_only.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/files_payload.h"
#include "tests/support/hang_limit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::string>;

// Every file below `folder` with its content, the staging folder left out.
Snapshot Files(const fs::path& folder) {
    Snapshot files;
    for (const std::string& path : test::FolderContents(folder)) {
        if (!path.starts_with(kStagingFolderName) && fs::is_regular_file(folder / path)) {
            files[path] = test::ReadFile(folder / path);
        }
    }
    return files;
}

ReceivedFilesOutcome Receive(const std::vector<uint8_t>& body, const fs::path& folder) {
    ReceivedFilesGate gate;
    return ReceiveFiles(body, folder, gate, 1);
}

// Follows the moves into and out of one folder, and what is made in it, as the kernel
// reports them.
class MoveWatch {
  public:
    explicit MoveWatch(const fs::path& folder)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          watch_(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE)) {}
    ~MoveWatch() { close(fd_); }
    bool Watching() const { return watch_ >= 0; }

    // Waits until `moves` moves have come, or with none, until `made` was made; false
    // when that did not happen within the hang limit.
    bool WaitFor(size_t moves, const std::string& made) {
        const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
        alignas(inotify_event) char buffer[65536];
        while (moves == 0 ? !sawMade_ : moved_ < moves) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            const ssize_t got = read(fd_, buffer, sizeof(buffer));
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                moved_ += (event->mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0 ? 1 : 0;
                sawMade_ |= (event->mask & IN_CREATE) != 0 && event->len > 0 && made == event->name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return true;
    }

  private:
    int fd_;
    int watch_;
    size_t moved_ = 0;
    bool sawMade_ = false;
};

// A receiving process killed at several points of its move into place, then started
// again: every file that was there before is there with its old content, or the
// transfer is there whole; never a replaced file lost, never half a transfer.
TEST(ReceivedFilesMove, AKillAtAnyPointOfTheMoveLeavesTheOldFilesOrTheWholeTransfer) {
    constexpr size_t kFiles = 3000;
    std::vector<std::pair<std::string, std::string>> sent;
    for (size_t i = 0; i < kFiles; ++i) {
        sent.emplace_back((i % 3 == 2 ? "sub/f" : "f") + std::to_string(i) + ".txt",
                          "new " + std::to_string(i));
    }
    test::TempDir payloadFolder;
    const fs::path payload = payloadFolder / "payload";
    {
        const std::vector<uint8_t> body = test::FilesPayload(sent);
        std::ofstream(payload, std::ios::binary)
            .write(reinterpret_cast<const char*>(body.data()),
                   static_cast<std::streamsize>(body.size()));
    }
    // The first file replaces one, so the first move is a file moved aside; every other
    // top-level file replaces one, and is moved aside before the new one takes its place.
    const size_t topLevelMoves = kFiles / 3 * 2 + (kFiles / 3 * 2 + 1) / 2;
    struct KillPoint {
        const char* when;
        size_t moves;
    };
    const KillPoint points[] = {
        {"as the staging folder is made", 0},
        {"between moving a replaced file aside and placing the new one", 1},
        {"half way through the moves", topLevelMoves / 2},
        {"after the last move", topLevelMoves},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.when);
        test::TempHome home;
        const test::ScopedEnv downloads("XDG_DOWNLOAD_DIR", (home.Path() / "Downloads").c_str());
        const fs::path received = home.Path() / "Downloads/Velmor_Received";
        test::WriteFile(received / "mine.txt", "not in the transfer");
        Snapshot after = {{"mine.txt", "not in the transfer"}};
        for (size_t i = 0; i < kFiles; i += 2) {
            if (!sent[i].first.starts_with("sub/")) {
                test::WriteFile(received / sent[i].first, "old " + std::to_string(i));
            }
        }
        const Snapshot before = Files(received);
        for (const auto& [name, content] : sent) {
            after[name] = content;
        }

        MoveWatch watch(received);
        ASSERT_TRUE(watch.Watching());
        test::ChildProcess receiver;
        ASSERT_TRUE(receiver.Start(
            {test::InBuildTree(VELMOR_RECEIVED_FILES_PROBE), "receive", payload.string()}));
        ASSERT_TRUE(watch.WaitFor(point.moves, std::string(kStagingFolderName)))
            << "the receiver never got that far";
        kill(receiver.Pid(), SIGKILL);
        ASSERT_TRUE(receiver.WaitForExit(test::kHangLimit));

        test::ChildProcess restarted;
        ASSERT_TRUE(restarted.Start({test::InBuildTree(VELMOR_RECEIVED_FILES_PROBE), "start"}));
        ASSERT_EQ(restarted.WaitForExit(test::kHangLimit), 0);
        const Snapshot now = Files(received);
        EXPECT_TRUE(now == before || now == after)
            << now.size() << " files, of " << before.size() << " before and " << after.size()
            << " after; " << (now.count("f0.txt") ? now.at("f0.txt") : "f0.txt is gone");
        EXPECT_FALSE(fs::exists(received / kStagingFolderName)) << "the restart left a stage";
    }
}

// A received folder named as a stage is the person's: later transfers leave it be, and
// the name the stages live under cannot be received at all.
TEST(ReceivedFilesMove, ReceivedFoldersNamedLikeStagesSurviveTheNextTransfer) {
    test::TempDir received;
    for (const char* name : {".velmor-incoming-1234/a.txt", "transfer-Ab12Cd/b.txt"}) {
        ASSERT_FALSE(Receive(test::FilesPayload({{name, "kept"}}), received.Path()).placed.empty())
            << name;
    }
    ASSERT_FALSE(
        Receive(test::FilesPayload({{"later.txt", "later"}}), received.Path()).placed.empty());
    EXPECT_EQ(Files(received.Path()), (Snapshot{{".velmor-incoming-1234/a.txt", "kept"},
                                                {"transfer-Ab12Cd/b.txt", "kept"},
                                                {"later.txt", "later"}}));

    for (const char* name :
         {".velmor-staging/transfer-Zz99Yy/new/x", ".velmor-staging", "./.velmor-staging\\x"}) {
        const ReceivedFilesOutcome refused =
            Receive(test::FilesPayload({{name, "planted"}}), received.Path());
        ASSERT_TRUE(refused.refusal) << name;
        EXPECT_EQ(refused.refusal->reason, FilesRefusalReason::kUnsafeName) << name;
    }
    // Not at the top, it is an ordinary name.
    EXPECT_FALSE(
        Receive(test::FilesPayload({{"deep/.velmor-staging/c.txt", "fine"}}), received.Path())
            .placed.empty());
}

// A take-back that cannot take a placed file back says so, names the file and where it
// is, and keeps the stage that holds what it could not put back.
TEST(ReceivedFilesMove, ATakeBackThatFailsSaysWhatItCouldNotTakeBackAndWhere) {
    test::TempDir received;
    test::WriteFile(received / "kept.txt", "the user's own");
    fs::create_directory(received / "locked");
    test::WriteFile(received / "taken/mine.txt", "a folder in the way");
    if (!test::SetAppendOnly(received / "locked", true)) {
        GTEST_SKIP() << "this file system has no append-only folders";
    }
    const ReceivedFilesOutcome outcome =
        Receive(test::FilesPayload({{"kept.txt", "replaces it"},
                                    {"locked/placed.txt", "stuck"},
                                    {"taken", "cannot replace a folder"}}),
                received.Path());
    test::SetAppendOnly(received / "locked", false);
    ASSERT_TRUE(outcome.refusal);
    EXPECT_EQ(outcome.refusal->reason, FilesRefusalReason::kNotWritten);
    const std::string& why = outcome.refusal->why;
    EXPECT_EQ(why.find("were taken back"), std::string::npos) << why;
    EXPECT_NE(why.find("'locked/placed.txt' could not be taken back (Operation not permitted); "
                       "it is in '" +
                       (received / "locked/placed.txt").string() + "'"),
              std::string::npos)
        << why;
    EXPECT_EQ(why.find("kept.txt"), std::string::npos) << "kept.txt was taken back: " << why;
    EXPECT_EQ(test::ReadFile(received / "kept.txt"), "the user's own");
}

// A take-back that fails leaves a file the transfer placed where it is, and the file it
// replaced, if any, in the stage. The next start says truly what stayed where, and that
// the stage may be removed; the stage keeps only the replaced file, not the transfer's
// other files, which were taken back. A stage with no replaced file to keep goes once the
// start has said where the file that stayed is.
TEST(ReceivedFilesMove, TheStartSaysWhatAFailedTakeBackLeftWhereAndKeepsOnlyWhatItMust) {
    for (const bool replaces : {true, false}) {
        SCOPED_TRACE(replaces ? "the stuck file replaced one" : "the stuck file was new");
        test::TempDir received;
        if (replaces) {
            test::WriteFile(received / "locked/placed.txt", "the person's own");
        } else {
            fs::create_directory(received / "locked");
        }
        test::WriteFile(received / "taken/mine.txt", "a folder in the way");
        if (!test::SetAppendOnly(received / "locked", true) ||
            !test::SetAppendOnly(received / "locked", false)) {
            GTEST_SKIP() << "this file system has no append-only folders";
        }
        std::vector<std::pair<std::string, std::string>> sent;
        for (int i = 0; i < 50; ++i) {
            sent.emplace_back("many/f" + std::to_string(i), "taken back " + std::to_string(i));
        }
        sent.emplace_back("locked/placed.txt", "stuck");
        sent.emplace_back("taken", "cannot replace a folder");
        // The folder becomes append-only once the transfer's file is in it: the file can
        // no longer be taken back out.
        bool locked = false;
        const StopPoints lockOncePlaced([&] {
            if (!locked && test::ReadFile(received / "locked/placed.txt") == "stuck") {
                locked = test::SetAppendOnly(received / "locked", true);
            }
            return true;
        });
        const auto written = WriteReceivedFiles(PlanReceivedFiles(test::FilesPayload(sent), 64, 64),
                                                received.Path(), lockOncePlaced);
        test::SetAppendOnly(received / "locked", false);
        ASSERT_TRUE(locked);
        ASSERT_FALSE(written);
        const fs::path staging = received.Path() / kStagingFolderName;
        const fs::path stage = fs::directory_iterator(staging)->path();

        const std::vector<std::string> said = SweepAtStart(received.Path());
        std::string expected =
            "[!] A transfer of received files could not be taken back whole before this "
            "start: 'locked/placed.txt' stayed where it was put, in '" +
            (received / "locked/placed.txt").string() + "'";
        if (replaces) {
            expected += ", and the 'locked/placed.txt' it replaced is in '" +
                        (stage / "old/locked/placed.txt").string() + "'. Nothing else of that " +
                        "transfer is kept in '" + stage.string() +
                        "': it may be removed once you have what you need from it.";
        } else {
            expected += ".";
        }
        EXPECT_EQ(said, std::vector<std::string>{expected});
        EXPECT_EQ(test::ReadFile(received / "locked/placed.txt"), "stuck");
        EXPECT_FALSE(fs::exists(received / "many"));
        if (replaces) {
            EXPECT_EQ(test::ReadFile(stage / "old/locked/placed.txt"), "the person's own");
            std::set<std::string> kept;
            for (const std::string& path : test::FolderContents(stage)) {
                if (!fs::is_directory(stage / path)) {
                    kept.insert(path);
                }
            }
            EXPECT_EQ(kept, (std::set<std::string>{"kept-said", "old/locked/placed.txt"}));
        } else {
            EXPECT_FALSE(fs::exists(staging)) << "a stage that keeps nothing stayed";
        }
        EXPECT_TRUE(SweepAtStart(received.Path()).empty()) << "said again at the next start";
        EXPECT_EQ(fs::exists(stage / "old/locked/placed.txt"), replaces);
    }
}

}  // namespace
}  // namespace velmor
