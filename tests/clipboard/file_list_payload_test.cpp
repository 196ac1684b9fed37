/*
 * Tests the files payload: packing copied files and folders into one body, receiving that body
 * into a folder, and the chunking and staging around it. A body is a little-endian u32 entry
 * count, then for each entry a u32 name length, the name, a u64 content length and the content.
 * Entries parses this layout, and FilesBody builds it, also with lengths that disagree with what
 * follows. ReceiveFiles either places every entry or refuses the whole transfer, reporting why,
 * how many files and how many content bytes, and taking back anything it had already put in place.
 * Links are not followed when packing or receiving, and staging folders left by an interrupted
 * transfer are swept unless another open holds their lock.
 */
#include "clipboard/file_list_payload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "clipboard/chunk_reassembly.h"
#include "clipboard/receive_folder.h"
#include "clipboard/received_files_take_back.h"
#include "foundation/wire_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// The entries of a files payload as name -> content.
std::map<std::string, std::string> Entries(const ClipboardPayload& payload) {
    std::map<std::string, std::string> entries;
    const std::span<const uint8_t> body(payload.bytes);
    // Offset 4 skips the entry count, which the loop condition rereads from byte 0 on every pass.
    size_t at = 4;
    for (uint32_t i = 0; i < LoadU32(body, 0); ++i) {
        const uint32_t nameLength = LoadU32(body, at);
        // The name starts after its 4 length bytes and is not NUL-terminated.
        std::string name(reinterpret_cast<const char*>(&body[at + 4]), nameLength);
        at += 4 + nameLength;
        const uint64_t size = LoadU64(body, at);
        at += 8;
        // The map is keyed by name, so a repeated name keeps the last content.
        entries[name] = std::string(reinterpret_cast<const char*>(&body[at]), size);
        at += size;
    }
    return entries;
}

// Receives `body` as a session's files would be, within the bounds, into `folder`.
std::vector<fs::path> Receive(std::span<const uint8_t> body, const fs::path& folder) {
    ReceivedFilesGate gate;
    const std::vector<std::string> placed = ReceiveFiles(body, folder, gate, 1).placed;
    // Any refusal is dropped; only the placed paths are returned, in the order ReceiveFiles gives
    // them.
    return {placed.begin(), placed.end()};
}

// Builds a files payload entry by entry, including entries no honest sender makes.
class FilesBody {
  public:
    // Add writes the name's true length. Raw lets a test declare any length while writing only
    // `name`'s bytes, which is how malformed and wrapping names are made.
    FilesBody& Add(const std::string& name, const std::string& content) {
        return Raw(static_cast<uint32_t>(name.size()), name, content);
    }
    FilesBody& Raw(uint32_t nameLength, const std::string& name, const std::string& content) {
        Put32(nameLength);
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        // The content length is written as 8 little-endian bytes, lowest first.
        for (int i = 0; i < 8; ++i) {
            bytes_.push_back(static_cast<uint8_t>(uint64_t{content.size()} >> (8 * i)));
        }
        bytes_.insert(bytes_.end(), content.begin(), content.end());
        // count_ counts every entry, good or bad, and becomes the body's leading u32.
        ++count_;
        return *this;
    }
    std::vector<uint8_t> Bytes() const {
        // The count is stored last, into 4 bytes placed ahead of the entries, so it matches the
        // number of Raw calls unless a test overwrites it.
        std::vector<uint8_t> out(4);
        StoreU32(out, 0, count_);
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        return out;
    }

  private:
    void Put32(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    std::vector<uint8_t> bytes_;
    uint32_t count_ = 0;
};

TEST(FileListPayload, CopiedFolderAndFileRoundTripIntoTheReceiveFolder) {
    test::TempDir source;
    test::TempDir received;
    test::WriteFile(source / "Photos/a.jpg", "first");
    test::WriteFile(source / "Photos/sub/b.jpg", std::string(40000, 'b'));
    fs::create_directories(source / "Photos/empty");
    test::WriteFile(source / "notes.txt", "ünïcödé");
    // A copied folder's name stays as the first part of its entries' names, and a loose file keeps
    // just its own name.
    auto payload = PackCopiedFiles({(source / "Photos").string(), (source / "notes.txt").string()});
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->type, 3);
    // Three files: the empty folder adds no entry.
    EXPECT_EQ(payload->fileCount, 3u);
    // The hash of a files payload is FNV-1a over the whole body.
    EXPECT_EQ(payload->hash, Fnv1a64(payload->bytes));
    const std::map<std::string, std::string> expected{{"Photos/a.jpg", "first"},
                                                      {"Photos/sub/b.jpg", std::string(40000, 'b')},
                                                      {"notes.txt", "ünïcödé"}};
    EXPECT_EQ(Entries(*payload), expected);

    const auto written = Receive(payload->bytes, received.Path());
    ASSERT_EQ(written.size(), 3u);
    for (const auto& [name, content] : expected) {
        EXPECT_EQ(test::ReadFile(received / name), content) << name;
    }
    // Empty folders are not recreated on the receiving side.
    EXPECT_FALSE(fs::exists(received / "Photos/empty"));
}

TEST(FileListPayload, NothingToSendForEmptyFoldersMissingPathsAndSpecialFiles) {
    test::TempDir source;
    fs::create_directories(source / "empty/inner");
    // A folder holding only empty folders gives nothing to send.
    EXPECT_FALSE(PackCopiedFiles({(source / "empty").string()}));
    // A missing path and a device file give nothing either, so no payload is made at all rather
    // than one with no entries.
    EXPECT_FALSE(PackCopiedFiles({(source / "missing").string(), "/dev/null"}));
    // An empty list of paths gives nothing as well.
    EXPECT_FALSE(PackCopiedFiles({}));
}

TEST(FileListPayload, TheWalkDoesNotFollowLinkedFolders) {
    test::TempDir source;
    test::WriteFile(source / "tree/file.txt", "x");
    // The link points back at its own parent, so a walk that followed it would revisit the tree.
    fs::create_directory_symlink(source / "tree", source / "tree/loop");
    auto payload = PackCopiedFiles({(source / "tree").string()});
    ASSERT_TRUE(payload);
    EXPECT_EQ(Entries(*payload), (std::map<std::string, std::string>{{"tree/file.txt", "x"}}));
}

// The bound is on the files' contents: a file of exactly 64 MiB travels whole, its name
// and lengths beside it; one byte more is not sent, and the caller hears what it was.
TEST(FileListPayload, AFileOfSixtyFourMebibytesTravelsWholeAndOneByteMoreIsNotSent) {
    test::TempDir source;
    test::TempDir received;
    test::LogCapture log;
    const std::string name = "big.bin";
    // Creating an empty file and growing it with truncate sets its size to exactly
    // kMaxClipboardPayloadBytes, zero-filled, without writing the content.
    std::ofstream(source / name).close();
    ASSERT_EQ(truncate((source / name).c_str(), static_cast<off_t>(kMaxClipboardPayloadBytes)), 0);
    std::optional<OversizedCopy> oversized;
    auto payload = PackCopiedFiles({(source / name).string()}, &oversized);
    ASSERT_TRUE(payload);
    // oversized stays empty because the bound is on content. The body is 23 bytes larger: 4 for
    // the count, 4 for the name length, 7 for "big.bin" and 8 for the content length.
    EXPECT_FALSE(oversized);
    // Every chunk goes out, and the receiver puts them back together whole.
    ClipboardChunkReassembly chunks;
    // ClipboardChunkCount splits the whole body, framing included.
    const size_t count = ClipboardChunkCount(payload->bytes.size());
    for (size_t i = 0; i < count; ++i) {
        // The chunk index is carried as 16 bits.
        const auto chunk = EncodeClipboardChunk(payload->type, payload->hash, payload->bytes,
                                                static_cast<uint16_t>(i));
        ASSERT_TRUE(chunk) << "chunk " << i << ": " << chunk.error().message;
        const auto header = ParseClipboardChunkHeader(*chunk);
        ASSERT_TRUE(header);
        // Each chunk's data starts after its fixed-size header. The reassembler must take the
        // body's 23 bytes beyond the content limit without reporting kOverLimit.
        ASSERT_NE(chunks.Accept(*header, std::span(*chunk).subspan(kClipboardChunkHeaderSize)),
                  ClipboardChunkReassembly::Step::kOverLimit);
    }
    const ClipboardPayload whole = chunks.TakeCompleted();
    ASSERT_EQ(whole.bytes.size(), payload->bytes.size());
    ASSERT_EQ(Receive(whole.bytes, received.Path()).size(), 1u);
    // The received file has the full size, so nothing was lost between chunking and placing.
    EXPECT_EQ(fs::file_size(received / name), kMaxClipboardPayloadBytes);

    // Growing the file to one byte past the limit.
    ASSERT_EQ(truncate((source / name).c_str(), static_cast<off_t>(kMaxClipboardPayloadBytes + 1)),
              0);
    EXPECT_FALSE(PackCopiedFiles({(source / name).string()}, &oversized));
    ASSERT_TRUE(oversized) << "the person who copied them would not be told";
    EXPECT_EQ(oversized->type, static_cast<uint8_t>(ClipboardPayloadType::kFiles));
    // The reported size is the files' content, 64 MiB + 1, not the body with its names and
    // lengths.
    EXPECT_EQ(oversized->bytes, kMaxClipboardPayloadBytes + 1ull);
    EXPECT_TRUE(log.WaitFor("over the 64 MB limit, not sending"));
}

TEST(FileListPayload, ANameOrLengthTheReceiverRefusesRefusesTheTransferWhole) {
    using enum FilesRefusalReason;
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        FilesRefusalReason reason;
    };
    // Every bad entry is followed by "z.txt", so a refusal does not come merely from the body
    // ending early.
    const auto between = [](FilesBody body) { return body.Add("z.txt", "z").Bytes(); };
    // A good "first.txt" comes ahead of the bad name, so refusing the transfer whole means that
    // first file must not remain either.
    const auto named = [&](const std::string& name) {
        return between(FilesBody().Add("first.txt", "1").Add(name, "bad"));
    };
    // A content length the payload cannot hold: "first.txt" then one whose 8 length
    // bytes are `length`, with 3 bytes after them.
    const auto claiming = [](uint64_t length) {
        // The body ends with the 8 length bytes of "x" and its 3 content bytes, so that length
        // starts at size − 11.
        std::vector<uint8_t> body = FilesBody().Add("first.txt", "1").Add("x", "abc").Bytes();
        // claiming(4) asks for one byte more than the 3 that remain, ~0ull − 2 added to the offset
        // wraps past 2^64, and 1 << 63 is more than any body holds.
        StoreU64(body, body.size() - 3 - 8, length);
        return body;
    };
    std::vector<uint8_t> cut = FilesBody().Add("first.txt", "1").Add("cut.txt", "12345").Bytes();
    // Dropping the last byte leaves "cut.txt" with 4 of its 5 content bytes.
    cut.pop_back();
    std::vector<uint8_t> fewer = FilesBody().Add("first.txt", "1").Bytes();
    // The count claims 2 entries while only one follows.
    StoreU32(fewer, 0, 2);
    // Names that climb out of the folder with either kind of slash, absolute paths, "..", a bare
    // "./" and control characters are unsafe. Bad lengths, an empty or 4097-byte name, a truncated
    // body and a count of zero are malformed. A 4096-byte name, and a name used both as a file and
    // as a folder, pass the checks but cannot be written.
    const Case cases[] = {
        {"../x", named("../x"), kUnsafeName},
        {"an absolute path", named("/etc/velmor-test"), kUnsafeName},
        {"a/../../x", named("a/../../escape.txt"), kUnsafeName},
        {"..\\x", named("..\\escape.txt"), kUnsafeName},
        {"a\\..\\..\\x", named("a\\..\\..\\x.txt"), kUnsafeName},
        {"..", named(".."), kUnsafeName},
        {"a name of no file", named("./"), kUnsafeName},
        {"a bell", named("bell\x07.txt"), kUnsafeName},
        {"a NUL", named(std::string("nul\0.txt", 8)), kUnsafeName},
        {"a line break", named("line\nbreak.txt"), kUnsafeName},
        {"a length of 2^63", claiming(1ull << 63), kMalformed},
        {"a length that wraps the offset", claiming(~0ull - 2), kMalformed},
        {"a length one past the end", claiming(4), kMalformed},
        {"an empty name", between(FilesBody().Add("first.txt", "1").Raw(0, "", "x")), kMalformed},
        {"a name of 4097", named(std::string(4097, 'n')), kMalformed},
        {"a name length that wraps",
         between(FilesBody().Add("first.txt", "1").Raw(0xFFFFFFFF, "short", "")), kMalformed},
        {"a name past the end", FilesBody().Add("first.txt", "1").Raw(100, "short", "").Bytes(),
         kMalformed},
        {"content cut short", cut, kMalformed},
        {"fewer entries than its count", fewer, kMalformed},
        {"only its count", std::vector<uint8_t>{3, 0, 0, 0}, kMalformed},
        {"a count of no files", FilesBody().Bytes(), kMalformed},
        // Within the bounds, but no file system takes a name that long.
        {"a name of 4096", named(std::string(4096, 'm')), kNotWritten},
        {"a file and a folder of one name",
         between(FilesBody().Add("first.txt", "1").Add("d", "file").Add("d/e", "in")), kNotWritten},
    };
    test::TempDir outside;
    // The receive folder sits inside `outside`, so anything a transfer wrote beside it, through an
    // escaping name, would show up in outside's listing.
    const fs::path received = outside / "received";
    fs::create_directory(received);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceivedFilesGate gate;
        const ReceivedFilesOutcome outcome = ReceiveFiles(c.body, received, gate, 1);
        EXPECT_TRUE(outcome.placed.empty());
        ASSERT_TRUE(outcome.refusal) << "nobody would be told";
        EXPECT_EQ(outcome.refusal->reason, c.reason) << outcome.refusal->why;
        // files reports the count the body declared, even when fewer entries follow it.
        EXPECT_EQ(outcome.refusal->files, LoadU32(c.body, 0));
        // Listing the parent checks both that nothing escaped and that "received" itself stayed
        // empty.
        EXPECT_EQ(test::FolderContents(outside.Path()), std::set<std::string>{"received"})
            << "a refused transfer left something";
    }
    // Back-slashed folders land as folders.
    EXPECT_EQ(Receive(FilesBody().Add("dir\\inner.txt", "in").Bytes(), received).size(), 1u);
    EXPECT_EQ(test::ReadFile(received / "dir/inner.txt"), "in");
}

// The user is told the name a refused entry had as its sender wrote it, and the size of
// the whole transfer, the entries after the refused one included.
TEST(FileListPayload, ARefusedNameIsToldAsSentWithTheWholeTransfersSize) {
    // The name is quoted as sent, with backslashes and ".." kept, while a control character such
    // as the bell is left out of the quote.
    const struct {
        std::string name;
        const char* told;
    } cases[] = {
        {"..\\x", "'..\\x'"},
        {"a\\..\\..\\x", "'a\\..\\..\\x'"},
        {"../x", "'../x'"},
        {"bell\x07.txt", "'bell.txt'"},
    };
    test::TempDir received;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        // 3 bytes in the refused entry, 17 after it: 20 in all.
        const std::vector<uint8_t> body =
            FilesBody().Add(c.name, "abc").Add("after.txt", std::string(17, 'z')).Bytes();
        ReceivedFilesGate gate;
        const ReceivedFilesOutcome outcome = ReceiveFiles(body, received.Path(), gate, 1);
        ASSERT_TRUE(outcome.refusal);
        EXPECT_EQ(outcome.refusal->reason, FilesRefusalReason::kUnsafeName);
        // Two files are declared, the refused one first. bytes counts content only, 3 + 17 = 20,
        // with names and lengths left out.
        EXPECT_EQ(outcome.refusal->files, 2u);
        EXPECT_EQ(outcome.refusal->bytes, 20u);
        // The line built from the refusal and a sender's name carries the byte total and the
        // quoted name.
        const std::string line = FilesRefusedHereLine(*outcome.refusal, "Ada");
        EXPECT_NE(line.find("(20 bytes)"), std::string::npos) << line;
        EXPECT_NE(line.find(c.told), std::string::npos) << line;
        EXPECT_TRUE(outcome.placed.empty());
    }
    // After every case, the receive folder is still empty.
    EXPECT_TRUE(test::FolderContents(received.Path()).empty());
}

TEST(FileListPayload, LinksPlantedInTheReceiveFolderAreNeverFollowed) {
    test::TempDir received;
    test::TempDir outside;
    test::WriteFile(outside / "victim.txt", "untouched");
    // Two links are planted: a folder link "evil" leading out of the receive folder, and a file
    // link "victim.txt" to a file outside it.
    fs::create_directory_symlink(outside.Path(), received / "evil");
    fs::create_symlink(outside / "victim.txt", received / "victim.txt");
    const auto written =
        Receive(FilesBody().Add("victim.txt", "replaces the link").Add("after.txt", "ok").Bytes(),
                received.Path());
    EXPECT_EQ(written, (std::vector<fs::path>{received / "victim.txt", received / "after.txt"}));
    // Receiving "victim.txt" replaced the link itself instead of writing through it.
    EXPECT_EQ(test::ReadFile(outside / "victim.txt"), "untouched");
    // The received file took the link's place; the link's target kept its content.
    EXPECT_FALSE(fs::is_symlink(received / "victim.txt"));
    EXPECT_EQ(test::ReadFile(received / "victim.txt"), "replaces the link");

    // A file that would go through the linked folder fails the transfer, and what was
    // placed before it is taken back: the link it replaced comes back as it was.
    fs::remove(received / "victim.txt");
    // Restores the file link, so the next transfer has one to replace before it fails.
    fs::create_symlink(outside / "victim.txt", received / "victim.txt");
    ReceivedFilesGate gate;
    // "victim.txt" is placed first; "evil/planted.txt" would then have to go through the folder
    // link.
    const ReceivedFilesOutcome through = ReceiveFiles(
        FilesBody().Add("victim.txt", "replaces the link").Add("evil/planted.txt", "bad").Bytes(),
        received.Path(), gate, 1);
    ASSERT_TRUE(through.refusal);
    EXPECT_EQ(through.refusal->reason, FilesRefusalReason::kNotWritten);
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
    // Taking back the first entry puts the original link back, still pointing at the untouched
    // file.
    EXPECT_TRUE(fs::is_symlink(received / "victim.txt"));
    EXPECT_EQ(test::ReadFile(outside / "victim.txt"), "untouched");
}

TEST(FileListPayload, AMoveIntoPlaceThatFailsHalfWayTakesBackWhatItPlacedAndSaysSo) {
    test::TempDir received;
    // The folder starts with a file to be replaced, a folder to be added to, and a folder standing
    // where a file will be sent.
    test::WriteFile(received / "kept.txt", "the user's own");
    test::WriteFile(received / "old/inside.txt", "in a folder that was there");
    fs::create_directory(received / "taken");
    test::WriteFile(received / "taken/mine.txt", "a folder in the way");
    // The listing before the transfer, used to check that a failed transfer leaves it exactly as
    // it was.
    const std::set<std::string> before = test::FolderContents(received.Path());
    ReceivedFilesGate gate;
    test::LogCapture log;
    // Entries are moved in body order. "kept.txt" replaces a file, "new/deep/file.txt" needs new
    // folders and "old/added.txt" joins an existing one. Then "taken" meets a directory and fails,
    // so "after.txt" is never moved.
    const ReceivedFilesOutcome outcome = ReceiveFiles(FilesBody()
                                                          .Add("kept.txt", "replaces it")
                                                          .Add("new/deep/file.txt", "new")
                                                          .Add("old/added.txt", "added")
                                                          .Add("taken", "cannot replace a folder")
                                                          .Add("after.txt", "never moved")
                                                          .Bytes(),
                                                      received.Path(), gate, 1);
    EXPECT_TRUE(outcome.placed.empty());
    ASSERT_TRUE(outcome.refusal) << "nobody would be told";
    EXPECT_EQ(outcome.refusal->reason, FilesRefusalReason::kNotWritten);
    // The message names the entry that failed, with the system's error text, and counts the 3
    // entries placed before it.
    EXPECT_EQ(outcome.refusal->why,
              "'taken' could not be put in place (Is a directory); the 3 file(s) put in place "
              "before it were taken back");
    // The folders "new" and "new/deep" are gone again, and "old" holds only what it held before.
    EXPECT_EQ(test::FolderContents(received.Path()), before)
        << "the failed transfer left something";
    // The replaced file's earlier content is back.
    EXPECT_EQ(test::ReadFile(received / "kept.txt"), "the user's own");
    EXPECT_EQ(test::ReadFile(received / "taken/mine.txt"), "a folder in the way");
}

TEST(FileListPayload, StagingFoldersAnInterruptedTransferLeftAreSweptButNotOnesInUse) {
    test::TempDir received;
    // Stages live in a folder named kStagingFolderName at the top of the receive folder.
    const fs::path staging = received.Path() / kStagingFolderName;
    // A stage with half-written contents, as an interrupted transfer leaves it.
    test::WriteFile(staging / "transfer-Ab12Cd/new/half/written.txt", "from a crash");
    // A regular file named like a stage is left alone.
    test::WriteFile(staging / "transfer-Ef34Gh", "a file of that name is not a stage");
    // A staging folder below the top level is not swept.
    test::WriteFile(received / "mine/.velmor-staging/transfer-Ij56Kl/x", "not at the top");
    // A stage another process is writing into right now: it holds the lock.
    const fs::path busy = staging / "transfer-Mn78Op";
    fs::create_directory(busy);
    // flock locks belong to the open file description, so this lock is held against any other open
    // of the folder, one in this process included.
    const int held = open(busy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // Only transfer-Ab12Cd is removed; the file, the nested stage and the locked stage stay.
    EXPECT_EQ(SweepLeftStages(received.Path()).removed, 1);
    // The lock is released only after the sweep is done.
    close(held);
    // The staging folder itself stays because it still holds entries.
    EXPECT_EQ(test::FolderContents(received.Path()),
              (std::set<std::string>{".velmor-staging", ".velmor-staging/transfer-Ef34Gh",
                                     ".velmor-staging/transfer-Mn78Op", "mine",
                                     "mine/.velmor-staging", "mine/.velmor-staging/transfer-Ij56Kl",
                                     "mine/.velmor-staging/transfer-Ij56Kl/x"}));

    // At start, in the downloads folder's receive folder.
    test::TempHome home;
    // The receive folder under Downloads in the temporary home is the one the start-up sweep looks
    // in.
    const fs::path downloads = home.Path() / "Downloads/Velmor_Received";
    test::WriteFile(downloads / kStagingFolderName / "transfer-Qr90St/new/left.txt",
                    "from a crash");
    // After the sweep the receive folder is empty: the stage is removed, and so is the staging
    // folder it left empty.
    SweepReceiveFolderAtStart();
    EXPECT_EQ(test::FolderContents(downloads), std::set<std::string>{});
}

}  // namespace
}  // namespace velmor
