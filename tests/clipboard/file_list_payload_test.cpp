#include "clipboard/file_list_payload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "foundation/wire_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The entries of a files payload as name -> content.
std::map<std::string, std::string> Entries(const ClipboardPayload& payload) {
    std::map<std::string, std::string> entries;
    const std::span<const uint8_t> body(payload.bytes);
    size_t at = 4;
    for (uint32_t i = 0; i < LoadU32(body, 0); ++i) {
        const uint32_t nameLength = LoadU32(body, at);
        std::string name(reinterpret_cast<const char*>(&body[at + 4]), nameLength);
        at += 4 + nameLength;
        const uint64_t size = LoadU64(body, at);
        at += 8;
        entries[name] = std::string(reinterpret_cast<const char*>(&body[at]), size);
        at += size;
    }
    return entries;
}

// Receives `body` as a session's files would be, within the bounds, into `folder`.
std::vector<fs::path> Receive(std::span<const uint8_t> body, const fs::path& folder) {
    ReceivedFilesGate gate;
    const std::vector<std::string> placed = ReceiveFiles(body, folder, gate, 1).placed;
    return {placed.begin(), placed.end()};
}

// Builds a files payload entry by entry, including entries no honest sender makes.
class FilesBody {
  public:
    FilesBody& Add(const std::string& name, const std::string& content) {
        return Raw(static_cast<uint32_t>(name.size()), name, content);
    }
    FilesBody& Raw(uint32_t nameLength, const std::string& name, const std::string& content) {
        Put32(nameLength);
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        for (int i = 0; i < 8; ++i) {
            bytes_.push_back(static_cast<uint8_t>(uint64_t{content.size()} >> (8 * i)));
        }
        bytes_.insert(bytes_.end(), content.begin(), content.end());
        ++count_;
        return *this;
    }
    std::vector<uint8_t> Bytes() const {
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
    WriteText(source / "Photos/a.jpg", "first");
    WriteText(source / "Photos/sub/b.jpg", std::string(40000, 'b'));
    fs::create_directories(source / "Photos/empty");
    WriteText(source / "notes.txt", "ünïcödé");
    auto payload = PackCopiedFiles({(source / "Photos").string(), (source / "notes.txt").string()});
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->type, 3);
    EXPECT_EQ(payload->fileCount, 3u);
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
    EXPECT_FALSE(fs::exists(received / "Photos/empty"));
}

TEST(FileListPayload, NothingToSendForEmptyFoldersMissingPathsAndSpecialFiles) {
    test::TempDir source;
    fs::create_directories(source / "empty/inner");
    EXPECT_FALSE(PackCopiedFiles({(source / "empty").string()}));
    EXPECT_FALSE(PackCopiedFiles({(source / "missing").string(), "/dev/null"}));
    EXPECT_FALSE(PackCopiedFiles({}));
}

TEST(FileListPayload, TheWalkDoesNotFollowLinkedFolders) {
    test::TempDir source;
    WriteText(source / "tree/file.txt", "x");
    fs::create_directory_symlink(source / "tree", source / "tree/loop");
    auto payload = PackCopiedFiles({(source / "tree").string()});
    ASSERT_TRUE(payload);
    EXPECT_EQ(Entries(*payload), (std::map<std::string, std::string>{{"tree/file.txt", "x"}}));
}

TEST(FileListPayload, FilesPastSixtyFourMebibytesAreNotSent) {
    test::TempDir source;
    test::LogCapture log;
    // 4 + 12 + name + content lands exactly on the limit, then one byte over it.
    const std::string name = "big.bin";
    const uint64_t fits = kMaxFilesPayloadBytes - 4 - 12 - name.size();
    std::ofstream(source / name).close();
    ASSERT_EQ(truncate((source / name).c_str(), static_cast<off_t>(fits)), 0);
    auto payload = PackCopiedFiles({(source / name).string()});
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->bytes.size(), kMaxFilesPayloadBytes);
    ASSERT_EQ(truncate((source / name).c_str(), static_cast<off_t>(fits + 1)), 0);
    EXPECT_FALSE(PackCopiedFiles({(source / name).string()}));
    EXPECT_TRUE(log.WaitFor("over the 64 MB limit, not sending"));
}

TEST(FileListPayload, RefusedNamesAreSkippedAndLaterEntriesStillWritten) {
    test::TempDir received;
    test::LogCapture log;
    const std::string refused[] = {
        "/etc/velmor-test", "..\\escape.txt", "a/../../escape.txt",        "..",
        "a\\..\\..\\x.txt", "bell\x07.txt",   std::string("nul\0.txt", 8), "line\nbreak.txt",
    };
    for (const std::string& name : refused) {
        const auto written =
            Receive(FilesBody().Add(name, "bad").Add("good.txt", "ok").Bytes(), received.Path());
        ASSERT_EQ(written.size(), 1u) << name;
        EXPECT_EQ(written[0], received / "good.txt");
        fs::remove(received / "good.txt");
    }
    EXPECT_TRUE(log.WaitFor("Refused a received path that escapes the receive folder"));
    EXPECT_FALSE(fs::exists(received.Path().parent_path() / "escape.txt"));
    // Back-slashed folders land as folders.
    EXPECT_EQ(Receive(FilesBody().Add("dir\\inner.txt", "in").Bytes(), received.Path()).size(), 1u);
    EXPECT_EQ(test::ReadFile(received / "dir/inner.txt"), "in");
}

TEST(FileListPayload, LinksPlantedInTheReceiveFolderAreNeverFollowed) {
    test::TempDir received;
    test::TempDir outside;
    WriteText(outside / "victim.txt", "untouched");
    fs::create_directory_symlink(outside.Path(), received / "evil");
    fs::create_symlink(outside / "victim.txt", received / "victim.txt");
    const auto written = Receive(FilesBody()
                                     .Add("evil/planted.txt", "bad")
                                     .Add("victim.txt", "replaces the link")
                                     .Add("after.txt", "ok")
                                     .Bytes(),
                                 received.Path());
    EXPECT_EQ(written, (std::vector<fs::path>{received / "victim.txt", received / "after.txt"}));
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
    EXPECT_EQ(test::ReadFile(outside / "victim.txt"), "untouched");
    // The received file took the link's place; the link's target kept its content.
    EXPECT_FALSE(fs::is_symlink(received / "victim.txt"));
    EXPECT_EQ(test::ReadFile(received / "victim.txt"), "replaces the link");
}

TEST(FileListPayload, TheWalkStopsAtTheFirstEntryThatDoesNotFit) {
    test::TempDir received;
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    };
    const std::string longName(4097, 'n');
    std::vector<uint8_t> cut = FilesBody().Add("first.txt", "1").Add("cut.txt", "12345").Bytes();
    cut.pop_back();
    const Case cases[] = {
        {"empty name", FilesBody().Add("first.txt", "1").Raw(0, "", "x").Add("z.txt", "z").Bytes()},
        {"name of 4097",
         FilesBody().Add("first.txt", "1").Add(longName, "x").Add("z.txt", "z").Bytes()},
        {"name past the end", FilesBody().Add("first.txt", "1").Raw(100, "short", "").Bytes()},
        {"content cut short", cut},
    };
    for (const Case& c : cases) {
        const auto written = Receive(c.body, received.Path());
        EXPECT_EQ(written, std::vector<fs::path>{received / "first.txt"}) << c.what;
    }
    // A 4096-byte name is within bounds: the walk goes on past it even though no file
    // system takes a name that long.
    const auto afterLongest = Receive(
        FilesBody().Add(std::string(4096, 'm'), "x").Add("z.txt", "z").Bytes(), received.Path());
    EXPECT_EQ(afterLongest, std::vector<fs::path>{received / "z.txt"});
}

}  // namespace
}  // namespace velmor
