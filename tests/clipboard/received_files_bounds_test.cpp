/*
 * Drives ClipboardSync::ApplyRemoteClipboard with files payloads built by FilesBody and checks
 * what ReceivedFilesGate admits. The checks cover per-transfer file, folder and byte limits; a
 * per-peer allowance over a minute of a manual clock; free room from an injected disk callback;
 * names that escape; and lengths that do not fit the body. Each refusal's reason and declared
 * count are checked, along with the clipboard change count and the lines each end prints. A last
 * test repeats the room checks on small tmpfs mounts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clipboard/clipboard_sync.h"
#include "foundation/wire_bytes.h"
#include "platform/clock.h"
#include "platform/memory/clipboard_memory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"

// Received files within their bounds, through the clipboard sync as a peer's payload
// reaches it: each refusal is whole and leaves nothing in the receive folder.

namespace velmor {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint8_t kFilesType = static_cast<uint8_t>(ClipboardPayloadType::kFiles);

// A files payload of `names`, each holding `size` bytes; `declared` overrides the count.
std::vector<uint8_t> FilesBody(const std::vector<std::string>& names, size_t size = 1,
                               std::optional<uint32_t> declared = std::nullopt) {
    std::vector<uint8_t> body(4);
    // The count comes first; declared lets it claim more entries than follow.
    StoreU32(body, 0, declared.value_or(static_cast<uint32_t>(names.size())));
    for (const std::string& name : names) {
        const size_t at = body.size();
        // Each entry is a 32-bit name length, the name, a 64-bit content length and the content.
        // resize fills the new bytes with 'c', which become the content, so FilesBody({"ab"}, 3)
        // is 4 + 4 + 2 + 8 + 3 = 21 bytes.
        body.resize(at + 4 + name.size() + 8 + size, 'c');
        StoreU32(body, at, static_cast<uint32_t>(name.size()));
        std::copy(name.begin(), name.end(), body.begin() + static_cast<ptrdiff_t>(at + 4));
        StoreU64(body, at + 4 + name.size(), size);
    }
    return body;
}

// "good" with one byte, then "x" whose content length is `length` with one byte after.
std::vector<uint8_t> Claiming(uint64_t length) {
    std::vector<uint8_t> body = FilesBody({"good", "x"});
    // The last 8 bytes before x's single content byte are its length field, so only that claim
    // changes and the body keeps its size.
    StoreU64(body, body.size() - 1 - 8, length);
    return body;
}

std::vector<std::string> Names(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(prefix + std::to_string(i));
    }
    return names;
}

class ReceivedFilesBoundsTest : public ::testing::Test {
  protected:
    // Bounds small enough to pass with a few bytes; the disk's room as `disk_` says.
    ClipboardSync MakeSync() {
        // Four files, three folders and 1000 bytes per transfer, and 1000 bytes a minute. The
        // minute cases below also expect files and folders to count against four and three over a
        // minute.
        ReceivedFilesLimits limits;
        limits.maxFiles = 4;
        limits.maxFolders = 3;
        limits.maxBytes = 1000;
        limits.maxMinuteBytes = 1000;
        // The disk callback reads disk_ at each call, so it returns whatever disk_ holds then.
        return ClipboardSync([this] { return clipboard_; }, [this] { return received_.Path(); },
                             ReceivedFilesGate(limits, [this](const fs::path&) { return disk_; }));
    }

    std::shared_ptr<platform::MemoryClipboard> clipboard_ =
        std::make_shared<platform::MemoryClipboard>();
    test::TempDir received_;
    // As the cases use it, DiskSpace holds total size, free room and block size.
    std::optional<DiskSpace> disk_ = DiskSpace{100 * kGiB, 50 * kGiB, 4096};
    platform::ManualClock clock_;
    // Points the clock at clock_ for the fixture's life, so the minute moves only by AdvanceMs.
    platform::ScopedClockOverride clockOverride_{clock_};
};

TEST_F(ReceivedFilesBoundsTest, ATransferPastABoundIsRefusedWholeAndLeavesNothing) {
    struct Case {
        const char* what;
        std::optional<DiskSpace> disk;
        // Sent and admitted just before, in the same minute; may be empty.
        std::vector<uint8_t> earlier;
        std::vector<uint8_t> body;
        // Nothing: admitted.
        std::optional<FilesRefusalReason> refused;
    };
    using enum FilesRefusalReason;
    // Each one-byte file takes a whole 4096-byte block. small leaves 1 GiB + 8192 free, so two
    // files leave exactly the 1 GiB that must stay and a third crosses it. large does the same
    // against 5 % of 1000 GiB. In "p/x", "y", folder p needs a block too.
    const DiskSpace roomy{100 * kGiB, 50 * kGiB, 4096};
    // 10 GiB disk: 1 GiB must stay free, and two one-block files leave exactly that.
    const DiskSpace small{10 * kGiB, kGiB + 2 * 4096, 4096};
    // 1000 GiB disk: 5 % (50 GiB) must stay free.
    const DiskSpace large{1000 * kGiB, 50 * kGiB + 2 * 4096, 4096};
    // The files a/b/c/f, a/g, h and i at 250 bytes each make 4 files, 3 folders (a, a/b, a/b/c)
    // and 1000 bytes, meeting each limit exactly. a/b/c/d/f needs 4 folders. Over one minute, 3 +
    // 2 files, 600 + 401 bytes, and folders p, p/q then r, r/s each pass a limit that either
    // transfer alone keeps.
    const Case cases[] = {
        {"every bound met exactly", roomy, {}, FilesBody({"a/b/c/f", "a/g", "h", "i"}, 250), {}},
        {"one file too many", roomy, {}, FilesBody(Names("f", 5)), kTooManyFiles},
        {"a count past the bound, however few entries follow",
         roomy,
         {},
         FilesBody({"only"}, 1, 100000),
         kTooManyFiles},
        {"one folder too many", roomy, {}, FilesBody({"a/b/c/d/f"}), kTooManyFolders},
        {"one byte too many", roomy, {}, FilesBody({"x"}, 1001), kTooLarge},
        {"the minute's files", roomy, FilesBody(Names("early", 3)), FilesBody(Names("f", 2)),
         kMinuteAllowance},
        {"the minute's bytes", roomy, FilesBody({"early"}, 600), FilesBody({"late"}, 401),
         kMinuteAllowance},
        {"the minute's folders", roomy, FilesBody({"p/q/early"}), FilesBody({"r/s/late"}),
         kMinuteAllowance},
        {"leaves exactly 1 GiB", small, {}, FilesBody({"x", "y"}), {}},
        {"would leave less than 1 GiB", small, {}, FilesBody({"x", "y", "z"}), kDiskSpace},
        {"leaves exactly 5 %", large, {}, FilesBody({"x", "y"}), {}},
        {"would leave less than 5 %", large, {}, FilesBody({"x", "y", "z"}), kDiskSpace},
        {"every folder takes a block", small, {}, FilesBody({"p/x", "y"}), kDiskSpace},
        {"more than the disk has",
         DiskSpace{kGiB, 4096, 4096},
         {},
         FilesBody({"x", "y"}),
         kDiskSpace},
        {"free room that cannot be read", std::nullopt, {}, FilesBody({"x"}), kDiskSpace},
        {"names that escape beside a good one",
         roomy,
         {},
         FilesBody({"x/y", "../x", "/abs", "a/../../x"}),
         kUnsafeName},
        {"only a name that escapes", roomy, {}, FilesBody({"a/../../x"}), kUnsafeName},
        {"a length of 2^63", roomy, {}, Claiming(1ull << 63), kMalformed},
        {"a length that wraps", roomy, {}, Claiming(~0ull - 8), kMalformed},
    };
    // Each case gets a fresh folder and sync, so no file or minute allowance carries over; the
    // limits equal MakeSync's and the callback returns the case's own room.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        ClipboardSync sync(
            [this] { return clipboard_; }, [&] { return folder.Path(); },
            ReceivedFilesGate(
                {.maxFiles = 4, .maxFolders = 3, .maxBytes = 1000, .maxMinuteBytes = 1000},
                [&](const fs::path&) { return c.disk; }));
        const uint64_t peer = sync.NewPeerId();
        if (!c.earlier.empty()) {
            // The clock does not move, so earlier and body share one minute.
            ASSERT_TRUE(sync.ApplyRemoteClipboard(peer, kFilesType, c.earlier, 1));
        }
        const std::set<std::string> before = test::FolderContents(folder.Path());
        const uint32_t changes = clipboard_->ChangeCount();
        const ApplyOutcome outcome = sync.ApplyRemoteClipboard(peer, kFilesType, c.body, 2);
        if (!c.refused) {
            EXPECT_TRUE(outcome);
            EXPECT_FALSE(outcome.refusal);
            continue;
        }
        EXPECT_FALSE(outcome);
        ASSERT_TRUE(outcome.refusal);
        EXPECT_EQ(outcome.refusal->reason, *c.refused);
        // The refusal reports the count the header declares, 100000 in one case, not the entries
        // that follow.
        EXPECT_EQ(outcome.refusal->files, LoadU32(c.body, 0));
        EXPECT_EQ(test::FolderContents(folder.Path()), before)
            << "a refused transfer left something";
        EXPECT_EQ(clipboard_->ChangeCount(), changes) << "a refused transfer reached the clipboard";
    }
}

TEST_F(ReceivedFilesBoundsTest, EachSessionHasItsOwnMinuteAndGetsItBackAMinuteLater) {
    ClipboardSync sync = MakeSync();
    const uint64_t first = sync.NewPeerId();
    const uint64_t second = sync.NewPeerId();
    ASSERT_TRUE(sync.ApplyRemoteClipboard(first, kFilesType, FilesBody(Names("a", 4)), 1));
    // 30 s in, the first peer's four files have used its minute.
    clock_.AdvanceMs(30'000);
    const ApplyOutcome again = sync.ApplyRemoteClipboard(first, kFilesType, FilesBody({"b"}), 2);
    ASSERT_TRUE(again.refusal);
    EXPECT_EQ(again.refusal->reason, FilesRefusalReason::kMinuteAllowance);
    EXPECT_TRUE(sync.ApplyRemoteClipboard(second, kFilesType, FilesBody(Names("c", 4)), 3))
        << "another session's allowance was spent";
    // The refused transfer cost nothing: a minute after the first, the whole allowance is
    // back.
    clock_.AdvanceMs(29'999);
    // 59,999 ms after the first transfer the allowance is still spent, so the refused "b" neither
    // restarted the minute nor was charged to it.
    EXPECT_FALSE(sync.ApplyRemoteClipboard(first, kFilesType, FilesBody({"d"}), 4));
    clock_.AdvanceMs(1);
    // At 60,000 ms all four files pass again.
    EXPECT_TRUE(sync.ApplyRemoteClipboard(first, kFilesType, FilesBody(Names("e", 4)), 5));
}

TEST_F(ReceivedFilesBoundsTest, EachEndSaysWhatWasRefusedAndWhy) {
    struct Case {
        std::vector<uint8_t> body;
        const char* here;
        const char* there;
    };
    // The here line names the sender and totals what was declared: 5 × 300 = 1500 bytes reads 1.5
    // KiB, and 2 × 2 reads 4 bytes. The there line is built from the reason number alone, so it
    // cites 10000 files, not this receiver's 4.
    const Case cases[] = {
        {FilesBody(Names("f", 5), 300),
         "[!] Refused the 5 file(s) (1.5 KiB) Alice copied: more than 4 files in one transfer. "
         "Nothing was saved.",
         "[!] Bob refused the files copied here: more than 10000 files in one transfer. Nothing "
         "of them was saved there."},
        {FilesBody({"ok", "../x"}, 2),
         "[!] Refused the 2 file(s) (4 bytes) Alice copied: the name '../x' would leave the "
         "receive folder or is not a file name. Nothing was saved.",
         "[!] Bob refused the files copied here: a name would leave its receive folder or is not "
         "a file name. Nothing of them was saved there."},
        {Claiming(1ull << 63),
         "[!] Refused the 2 file(s) (1 byte) Alice copied: entry 2 claims 9223372036854775808 "
         "bytes where 1 are left. Nothing was saved.",
         "[!] Bob refused the files copied here: their lengths do not fit what was sent. Nothing "
         "of them was saved there."},
    };
    ClipboardSync sync = MakeSync();
    for (const Case& c : cases) {
        const ApplyOutcome outcome =
            sync.ApplyRemoteClipboard(sync.NewPeerId(), kFilesType, c.body, 1);
        ASSERT_TRUE(outcome.refusal) << c.here;
        EXPECT_EQ(FilesRefusedHereLine(*outcome.refusal, "Alice"), c.here);
        EXPECT_EQ(FilesRefusedThereLine(static_cast<uint32_t>(outcome.refusal->reason), "Bob"),
                  c.there);
    }
    // A reason number with no known meaning gives the line without a cause.
    EXPECT_EQ(FilesRefusedThereLine(77, "Bob"), "[!] Bob refused the files copied here.");
}

// A peer that sends more than a copy may hold, past the bound its sender should have
// kept, is refused on arrival: a file of 64 MiB is written whole, one of a byte more is
// not, and both ends read why.
TEST_F(ReceivedFilesBoundsTest, AFileOneBytePastWhatACopyMayHoldIsRefusedOnArrival) {
    // Default limits ({}) and 50 GiB reported free, so room does not refuse here.
    ClipboardSync sync([this] { return clipboard_; }, [this] { return received_.Path(); },
                       ReceivedFilesGate({}, [](const fs::path&) {
                           return DiskSpace{100 * kGiB, 50 * kGiB, 4096};
                       }));
    const uint64_t peer = sync.NewPeerId();
    ASSERT_TRUE(sync.ApplyRemoteClipboard(peer, kFilesType,
                                          FilesBody({"bound.bin"}, kMaxClipboardPayloadBytes), 1));
    EXPECT_EQ(fs::file_size(received_ / "bound.bin"), kMaxClipboardPayloadBytes);

    const uint32_t changes = clipboard_->ChangeCount();
    const ApplyOutcome past = sync.ApplyRemoteClipboard(
        peer, kFilesType, FilesBody({"past.bin"}, kMaxClipboardPayloadBytes + 1), 2);
    ASSERT_TRUE(past.refusal);
    EXPECT_EQ(past.refusal->reason, FilesRefusalReason::kTooLarge);
    EXPECT_EQ(FilesRefusedHereLine(*past.refusal, "Alice"),
              "[!] Refused the 1 file(s) (67,108,865 bytes) Alice copied: more than the 64 MiB a "
              "copy may hold. Nothing was saved.");
    EXPECT_EQ(FilesRefusedThereLine(static_cast<uint32_t>(past.refusal->reason), "Bob"),
              "[!] Bob refused the files copied here: more than the 64 MiB a copy may hold. "
              "Nothing of them was saved there.");
    // Only the file admitted earlier remains.
    EXPECT_EQ(test::FolderContents(received_.Path()), std::set<std::string>{"bound.bin"});
    EXPECT_EQ(clipboard_->ChangeCount(), changes);
}

TEST(ReceivedFilesOnARealDisk, AFullDiskRefusesByItsFreeRoomAndAFailedWriteLeavesNothing) {
    // 1 GiB must stay free: a disk of 1 GiB and 64 KiB takes 64 KiB of files.
    test::TmpfsMount disk(kGiB + (64 << 10));
    VELMOR_SKIP_UNLESS(disk.Mounted(), "mounting a tmpfs needs root");
    auto clipboard = std::make_shared<platform::MemoryClipboard>();
    // No gate is passed, so the refusal below comes from the mount's own free room.
    ClipboardSync sync([&] { return clipboard; }, [&] { return disk.Path(); });
    const uint64_t peer = sync.NewPeerId();
    // 60 KiB fits in the 64 KiB above the bound; 8 KiB more does not.
    ASSERT_TRUE(sync.ApplyRemoteClipboard(peer, kFilesType, FilesBody({"fits"}, 60 << 10), 1));
    const ApplyOutcome full =
        sync.ApplyRemoteClipboard(peer, kFilesType, FilesBody({"more"}, 8 << 10), 2);
    ASSERT_TRUE(full.refusal);
    EXPECT_EQ(full.refusal->reason, FilesRefusalReason::kDiskSpace);
    EXPECT_EQ(test::FolderContents(disk.Path()), std::set<std::string>{"fits"});

    // A disk that fills up while the files are written (here one that claims room it
    // does not have) fails the transfer: nothing of it stays, not even the files that
    // were written whole before the disk ran out.
    test::TmpfsMount tiny(1 << 20);
    ASSERT_TRUE(tiny.Mounted());
    // This gate reports 50 GiB free on a 1 MiB mount, so three files of 400 KiB are admitted and
    // their writes run out part way.
    ClipboardSync misled([&] { return clipboard; }, [&] { return tiny.Path(); },
                         ReceivedFilesGate({}, [](const fs::path&) {
                             return DiskSpace{100 * kGiB, 50 * kGiB, 4096};
                         }));
    const ApplyOutcome failed = misled.ApplyRemoteClipboard(
        misled.NewPeerId(), kFilesType, FilesBody({"a", "sub/b", "c"}, 400 << 10), 3);
    ASSERT_TRUE(failed.refusal);
    EXPECT_EQ(failed.refusal->reason, FilesRefusalReason::kNotWritten);
    // Even a file written whole before the failure is gone.
    EXPECT_EQ(test::FolderContents(tiny.Path()), std::set<std::string>{});
    // The clipboard still lists the first sync's file: the failed transfer never reached it.
    EXPECT_EQ(clipboard->Snapshot().filePaths,
              std::vector<std::string>{(disk.Path() / "fits").string()});
}

}  // namespace
}  // namespace velmor
