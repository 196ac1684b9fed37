/*
 * Tests ClipboardSync, which reads the local clipboard into payloads for remote peers and applies
 * peers' payloads to that clipboard, here an in-memory clipboard with a temporary receive folder.
 * Reads are per peer: content applied from one peer is held back from that peer but offered to the
 * rest, while anything copied locally goes to all of them. Applies are refused when the clipboard
 * already holds the content, when a named change count is stale, or when the payload cannot be
 * decoded. Text is hashed as FNV-1a over its UTF-16LE form, and a files payload is an entry count
 * followed by name and content records.
 */
#include "clipboard/clipboard_sync.h"

#include <gtest/gtest.h>

#include <fstream>

#include "clipboard/image_payload.h"
#include "platform/memory/clipboard_memory.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

// Members are initialized in declaration order. sync_'s lambdas capture this and return clipboard_
// and the receive folder, and the two peers draw their ids from sync_. So sync_ must stay below
// clipboard_ and received_ and above the peers.
class ClipboardSyncTest : public ::testing::Test {
  protected:
    std::shared_ptr<platform::MemoryClipboard> clipboard_ =
        std::make_shared<platform::MemoryClipboard>();
    test::TempDir received_;
    ClipboardSync sync_{[this] { return clipboard_; }, [this] { return received_.Path(); }};
    ClipboardPeer viewerA_{sync_.NewPeerId()};
    ClipboardPeer viewerB_{sync_.NewPeerId()};
};

// Copies the characters of `text` into bytes with no terminator, the form the payload bodies below
// use.
std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(ClipboardTextHash, IsFnv1aOverUtf16LittleEndian) {
    // "abc" as UTF-16 little-endian: each ASCII letter followed by a zero high byte.
    const uint8_t abc[] = {0x61, 0, 0x62, 0, 0x63, 0};
    EXPECT_EQ(ClipboardTextHash("abc"), Fnv1a64(abc));
    // U+00E9 is one unit, U+1F600 a surrogate pair.
    const uint8_t wide[] = {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(ClipboardTextHash("\xC3\xA9\xF0\x9F\x98\x80"), Fnv1a64(wide));
    // A lone lead byte is not valid UTF-8, and the hash comes out as 0.
    EXPECT_EQ(ClipboardTextHash("\xC3"), 0u);
    // Hashing no bytes leaves the FNV-1a 64-bit offset basis as it is.
    EXPECT_EQ(Fnv1a64({}), 0xcbf29ce484222325ULL);
}

TEST_F(ClipboardSyncTest, EveryReadGivesEachPeerTheCopy) {
    clipboard_->WriteText("abc");
    ClipboardPayload out;
    // Type 1 is text. Its bytes are the UTF-8 with no terminator, and its hash is the UTF-16 one
    // tested above.
    ASSERT_TRUE(sync_.ReadLocalClipboard(viewerA_, out, false));
    EXPECT_EQ(out.type, 1);
    EXPECT_EQ(out.bytes, Bytes("abc"));
    EXPECT_EQ(out.hash, ClipboardTextHash("abc"));
    // What a peer was sent does not keep the copy from it when read again: the peer may
    // have copied something since that has not arrived here yet.
    EXPECT_TRUE(sync_.ReadLocalClipboard(viewerA_, out, false));
    EXPECT_EQ(out.bytes, Bytes("abc"));
    EXPECT_TRUE(sync_.ReadLocalClipboard(viewerB_, out, false)) << "another peer gets it";
    // With the last argument set to true, the copy is still returned for a peer that was already
    // sent it.
    EXPECT_TRUE(sync_.ReadLocalClipboard(viewerA_, out, true));
    std::string text;
    uint64_t hash = 0;
    // Non-ASCII text comes back byte for byte through ReadLocalText, together with its UTF-16
    // hash.
    clipboard_->WriteText("déjà vu");
    ASSERT_TRUE(sync_.ReadLocalText(viewerA_, text, hash, false));
    EXPECT_EQ(text, "déjà vu");
    EXPECT_EQ(hash, ClipboardTextHash("déjà vu"));
}

TEST_F(ClipboardSyncTest, AppliedContentNeverGoesBackToItsSenderButReachesOtherPeers) {
    const std::string text = "from viewer A – ünïcode";
    // Type 1 with a sender's hash of 42. The apply succeeds, and the clipboard then holds the
    // text.
    ASSERT_TRUE(sync_.ApplyRemoteClipboard(viewerA_.id, 1, Bytes(text), 42));
    EXPECT_EQ(clipboard_->Snapshot().text, text);
    ClipboardPayload out;
    // Viewer A sent this content, so reading for A returns false.
    EXPECT_FALSE(sync_.ReadLocalClipboard(viewerA_, out, false));
    // Viewer B did not send it, so the same content reaches B as an ordinary read.
    ASSERT_TRUE(sync_.ReadLocalClipboard(viewerB_, out, false));
    EXPECT_EQ(out.bytes, Bytes(text));
    EXPECT_EQ(out.hash, ClipboardTextHash(text)) << "text is identified by its own hash";
    // A later local copy of something else goes to both.
    clipboard_->WriteText("local");
    EXPECT_TRUE(sync_.ReadLocalClipboard(viewerA_, out, false));
    EXPECT_TRUE(sync_.ReadLocalClipboard(viewerB_, out, false));
}

TEST_F(ClipboardSyncTest, FilesAreRelayedToOtherPeersAsTheyCame) {
    const std::string name = "a.txt";
    // All fields are little-endian: a u32 entry count of 1, a u32 name length of 5, the name, a
    // u64 content length of 2, then the content "hi".
    std::vector<uint8_t> body{1, 0, 0, 0, 5, 0, 0, 0};
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), {2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'});
    // Type 3 is files. The entry is written under the receive folder, and the clipboard is pointed
    // at the written path.
    ASSERT_TRUE(sync_.ApplyRemoteClipboard(viewerA_.id, 3, body, 77));
    EXPECT_EQ(clipboard_->Snapshot().filePaths,
              std::vector<std::string>{(received_ / "a.txt").string()});
    EXPECT_EQ(test::ReadFile(received_ / "a.txt"), "hi");
    ClipboardPayload out;
    EXPECT_FALSE(sync_.ReadLocalClipboard(viewerA_, out, false));
    ASSERT_TRUE(sync_.ReadLocalClipboard(viewerB_, out, false));
    // Viewer B gets the received body byte for byte with the sender's hash 77, not a repacking of
    // the placed file.
    EXPECT_EQ(out.bytes, body);
    EXPECT_EQ(out.hash, 77u);
    EXPECT_EQ(out.fileCount, 1u);
}

// A folder's files as a files payload: "Photos/a.txt" holding "hi".
std::vector<uint8_t> PhotosBody() {
    const std::string name = "Photos/a.txt";
    // The name length fits in the one low byte, since "Photos/a.txt" is 12 characters.
    std::vector<uint8_t> body{1, 0, 0, 0, static_cast<uint8_t>(name.size()), 0, 0, 0};
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), {2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'});
    return body;
}

// Received files copied anew go on as they came, under the folder's name, while they
// hold what came; changed, they are packed as any copy.
TEST_F(ClipboardSyncTest, ReceivedFilesCopiedAnewGoAsTheyCameUntilChanged) {
    const std::vector<uint8_t> body = PhotosBody();
    ASSERT_TRUE(sync_.ApplyRemoteClipboard(viewerA_.id, 3, body, 77));
    const std::vector<std::string> placed = clipboard_->Snapshot().filePaths;
    ASSERT_EQ(placed, std::vector<std::string>{(received_ / "Photos/a.txt").string()});
    ClipboardPayload out;
    // Putting the placed paths back on the clipboard is how copying them anew looks to the sync.
    clipboard_->WriteFiles(placed);
    ASSERT_TRUE(sync_.ReadLocalClipboard(viewerB_, out, false));
    // Unchanged, the files go to B as the original body and hash, with no repacking.
    EXPECT_EQ(out.bytes, body);
    EXPECT_EQ(out.hash, 77u);

    // Rewriting the file makes its content differ from what was received.
    std::ofstream(received_ / "Photos/a.txt", std::ios::binary) << "edited";
    clipboard_->WriteFiles(placed);
    ASSERT_TRUE(sync_.ReadLocalClipboard(viewerA_, out, false)) << "the edit is new to the sender";
    EXPECT_NE(out.hash, 77u);
    // The repacked body ends with the file's 6 new content bytes.
    EXPECT_EQ(std::string(out.bytes.end() - 6, out.bytes.end()), "edited");
}

// What the clipboard holds as this sync last read or wrote it is not written again; a
// received file changed since is.
TEST_F(ClipboardSyncTest, WhatTheClipboardHoldsIsNotAppliedAgain) {
    ASSERT_TRUE(sync_.ApplyRemoteClipboard(viewerA_.id, 1, Bytes("same"), 5));
    uint32_t changes = clipboard_->ChangeCount();
    // The clipboard already holds this text, so an identical payload from a second peer returns
    // false.
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerB_.id, 1, Bytes("same"), 5));
    clipboard_->WriteText("mine");
    ClipboardPayload out;
    // Reading "mine" for A marks it as what the clipboard holds. A sending it back with the read
    // hash is therefore refused, and the change count stays put.
    ASSERT_TRUE(sync_.ReadLocalClipboard(viewerA_, out, false));
    changes = clipboard_->ChangeCount();
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerA_.id, 1, Bytes("mine"), out.hash));
    EXPECT_EQ(clipboard_->ChangeCount(), changes);

    const std::vector<uint8_t> body = PhotosBody();
    ASSERT_TRUE(sync_.ApplyRemoteClipboard(viewerA_.id, 3, body, 77));
    // The placed file still holds "hi", so the same body writes nothing.
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerA_.id, 3, body, 77));
    std::filesystem::remove(received_ / "Photos/a.txt");
    // With the placed file gone, the same payload is written again and the file comes back.
    EXPECT_TRUE(sync_.ApplyRemoteClipboard(viewerA_.id, 3, body, 77));
    EXPECT_EQ(test::ReadFile(received_ / "Photos/a.txt"), "hi");
}

// A copy that must not replace anything newer is applied only while the clipboard is at
// the change count it names.
TEST_F(ClipboardSyncTest, AnApplyBoundToAChangeCountReplacesNothingNewer) {
    const uint32_t before = clipboard_->ChangeCount();
    clipboard_->WriteText("copied here since");
    // `before` is one change behind the local copy, so the apply is refused and the local text
    // stays.
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerA_.id, 1, Bytes("older"), 1, before));
    EXPECT_EQ(clipboard_->Snapshot().text, "copied here since");
    // Bound to the current change count, the apply goes ahead.
    EXPECT_TRUE(
        sync_.ApplyRemoteClipboard(viewerA_.id, 1, Bytes("newer"), 2, clipboard_->ChangeCount()));
    EXPECT_EQ(clipboard_->Snapshot().text, "newer");
}

// Copies the user's text the moment an apply's write is done, before the apply returns.
class UserCopiesRightAfterEveryWrite final : public platform::Clipboard {
  public:
    // The wrapped clipboard that every override forwards to; only WriteText adds a step.
    platform::MemoryClipboard inner;
    uint32_t ChangeCount() override { return inner.ChangeCount(); }
    platform::ClipboardContent Read(uint64_t limit) override { return inner.Read(limit); }
    // Returns the result of the sync's own write, while a second write lands after it. The
    // clipboard's content and change count have therefore moved past the write whose result the
    // caller sees.
    std::optional<uint32_t> WriteText(const std::string& utf8) override {
        const auto written = inner.WriteText(utf8);
        inner.WriteText("the user's own copy");
        return written;
    }
    std::optional<uint32_t> WriteImage(const platform::ClipboardImage& i) override {
        return inner.WriteImage(i);
    }
    std::optional<uint32_t> WriteFiles(const std::vector<std::string>& p) override {
        return inner.WriteFiles(p);
    }
    std::optional<uint32_t> WriteLocalOnlyText(const std::string& utf8) override {
        return inner.WriteLocalOnlyText(utf8);
    }
};

TEST_F(ClipboardSyncTest, ACopyRightAfterAnApplyIsTheUsersAndGoesToEveryPeer) {
    auto racing = std::make_shared<UserCopiesRightAfterEveryWrite>();
    // A separate sync over the racing clipboard, with an empty receive path, since only text is
    // applied here.
    ClipboardSync sync([racing] { return racing; }, [] { return std::filesystem::path(); });
    ASSERT_TRUE(sync.ApplyRemoteClipboard(viewerA_.id, 1, Bytes("from A"), 1));
    ClipboardPayload out;
    // Viewer A sent "from A", but the clipboard now holds a later copy, so that copy reaches A.
    ASSERT_TRUE(sync.ReadLocalClipboard(viewerA_, out, false));
    EXPECT_EQ(out.bytes, Bytes("the user's own copy"));
}

TEST_F(ClipboardSyncTest, TheApplicationsOwnLocalTextIsNeverRead) {
    // Text written this way is never offered to a peer, under either setting of the last argument.
    clipboard_->WriteLocalOnlyText("123 456");
    ClipboardPayload out;
    EXPECT_FALSE(sync_.ReadLocalClipboard(viewerA_, out, false));
    EXPECT_FALSE(sync_.ReadLocalClipboard(viewerA_, out, true));
}

TEST_F(ClipboardSyncTest, PicturesPastTheDibLimitFallBackToText) {
    test::LogCapture log;
    // 4096 × 2049 × 4 = 33,570,816 bytes, which is 16,384 past 32 MiB (33,554,432).
    platform::ClipboardImage tooLarge{4096, 2049, std::vector<uint8_t>(4096ull * 2049 * 4)};
    clipboard_->WriteImage(tooLarge);
    ClipboardPayload out;
    std::optional<OversizedCopy> oversized;
    // The optional receives what was too big, so the caller can tell the person who copied it.
    EXPECT_FALSE(sync_.ReadLocalClipboard(viewerA_, out, false, &oversized));
    EXPECT_TRUE(log.WaitFor("Copied image is 4096x2049 -- over the 32 MB DIB limit, not sending."));
    ASSERT_TRUE(oversized) << "the person who copied it would not be told";
    EXPECT_EQ(oversized->type, 2);
    // The reported size is the raw pixel count at 4 bytes per pixel.
    EXPECT_EQ(oversized->bytes, 4096ull * 2049 * 4);

    // Exactly 32 MiB of pixels travels whole.
    platform::ClipboardImage fits{4096, 2048, std::vector<uint8_t>(4096ull * 2048 * 4, 9)};
    clipboard_->WriteImage(fits);
    // 4096 × 2048 × 4 is exactly 33,554,432 bytes, so the read succeeds as type 2, hashed over its
    // payload bytes.
    ASSERT_TRUE(sync_.ReadLocalClipboard(viewerA_, out, false));
    EXPECT_EQ(out.type, 2);
    EXPECT_EQ(out.hash, Fnv1a64(out.bytes));
    // Applied on another machine, the same picture comes out.
    auto other = std::make_shared<platform::MemoryClipboard>();
    // A second sync with its own clipboard applies the payload as a receiving peer would.
    ClipboardSync remote([&] { return other; }, [] { return std::filesystem::path(); });
    ASSERT_TRUE(remote.ApplyRemoteClipboard(viewerA_.id, out.type, out.bytes, out.hash));
    const auto shown = other->Snapshot().image;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->height, 2048u);
    // Every pixel byte was 9, yet the alpha byte comes out 0xFF: blue keeps its value, while alpha
    // arrives opaque.
    EXPECT_EQ(shown->bgra[0], 9);
    EXPECT_EQ(shown->bgra[3], 0xFF);
}

TEST_F(ClipboardSyncTest, UnusablePayloadsLeaveTheClipboardAlone) {
    test::LogCapture log;
    clipboard_->WriteText("kept");
    // Type 4 is refused and logged.
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerA_.id, 4, Bytes("x"), 9));
    EXPECT_TRUE(log.WaitFor("Remote sent clipboard type 4 which this build does not handle."));
    // An empty text body is refused.
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerA_.id, 1, {}, 9));
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerA_.id, 1, {0xC3}, 9)) << "not UTF-8";
    // Five bytes are too few for an image.
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerA_.id, 2, {1, 2, 3, 4, 5}, 9));
    // A count of 1 followed by a single byte cannot hold an entry.
    EXPECT_FALSE(sync_.ApplyRemoteClipboard(viewerA_.id, 3, {1, 0, 0, 0, 0}, 9));
    // After all five refusals, the earlier local text is still there.
    EXPECT_EQ(clipboard_->Snapshot().text, "kept");
}

}  // namespace
}  // namespace velmor
