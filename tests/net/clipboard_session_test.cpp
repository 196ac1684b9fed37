#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "clipboard/clipboard_sync.h"
#include "clipboard/oversized_copy.h"
#include "foundation/wire_bytes.h"
#include "platform/clipboard.h"
#include "platform/memory/clipboard_memory.h"
#include "protocol/clipboard_chunk_message.h"
#include "tests/net/remote_session_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"

// Clipboard sync through the real channel: the host's connection and the viewer's
// session in one process, each end with a clipboard of its own.

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

// What the host says once a meeting guest's sender runs while nobody presents.
constexpr const char* kWithheld = "withholding the desktop from this meeting guest";

// One viewer machine's clipboard: its clipboard, its receive folder (`folder`, or a
// fresh one) and its sync, which receives files within `gate`'s bounds.
struct ViewerClipboard {
    explicit ViewerClipboard(fs::path folder = {}, ReceivedFilesGate gate = ReceivedFilesGate())
        : received(folder.empty() ? fresh.Path() : std::move(folder)),
          sync{[p = clipboard] { return p; }, [this] { return received; }, std::move(gate)} {}

    std::shared_ptr<platform::MemoryClipboard> clipboard =
        std::make_shared<platform::MemoryClipboard>();
    TempDir fresh;
    fs::path received;
    ClipboardSync sync;
};

class ClipboardSessionTest : public RemoteSessionTest {
  protected:
    void SetUp() override {
        machineClipboard_ = hostClipboard_;
        RemoteSessionTest::SetUp();
        reports_.outputs = [this](const ViewerSession&) {
            std::lock_guard lock(viewersMutex_);
            if (viewers_.empty() || !oneViewerMachine_) {
                viewers_.push_back(makeViewer_());
            }
            ViewerSessionOutputs outputs;
            outputs.sinks.clipboardSync = &viewers_.back()->sync;
            return outputs;
        };
    }
    ViewerClipboard& Viewer(size_t index) {
        std::lock_guard lock(viewersMutex_);
        return *viewers_.at(index);
    }

    // Dials this machine and waits until the session is up and the host's clipboard
    // push for it has begun; returns the new session.
    std::shared_ptr<ViewerSession> Connect(const NetworkNamespace& machine, bool meeting = false) {
        const size_t before = viewer_.Sessions().Snapshot().size();
        const int pushesBefore = log_.CountAfterFlush("Video had the wire first");
        const int withheldBefore = log_.CountAfterFlush(kWithheld);
        windows_->ScriptAnswer(prompts::ConsentAnswer::kAllow, hostService_.accessCode.Current());
        machine.Run([&] { DialFromViewer(viewer_, "127.0.0.1", viewer_.Dials().Begin(meeting)); });
        std::shared_ptr<ViewerSession> session;
        PumpUntil([&] {
            const auto sessions = viewer_.Sessions().Snapshot();
            if (sessions.size() > before) {
                session = sessions.back();
            }
            // A decoded picture means the session's clipboard watcher already runs; a
            // meeting guest gets no picture while nobody presents, but its sender has
            // begun once it withholds the desktop.
            if (meeting)
                return session != nullptr && log_.CountSoFar(kWithheld) > withheldBefore;
            return session != nullptr && session->pictureReady &&
                   log_.CountSoFar("Video had the wire first") > pushesBefore;
        });
        return session;
    }

    bool HostText(const std::string& text) {
        return PumpUntil([&] { return hostClipboard_->Snapshot().text == text; });
    }
    bool ViewerText(size_t viewer, const std::string& text) {
        return PumpUntil([&] { return Viewer(viewer).clipboard->Snapshot().text == text; });
    }

    LogCapture log_;
    // Makes the clipboard side of each viewer session as it starts.
    std::function<std::unique_ptr<ViewerClipboard>()> makeViewer_ = [] {
        return std::make_unique<ViewerClipboard>();
    };
    std::shared_ptr<platform::MemoryClipboard> hostClipboard_ =
        std::make_shared<platform::MemoryClipboard>();
    // Every session is dialled from the same viewer machine: one clipboard and sync.
    bool oneViewerMachine_ = false;
    std::mutex viewersMutex_;
    std::vector<std::unique_ptr<ViewerClipboard>> viewers_;
};

platform::ClipboardImage Picture(uint8_t seed) {
    platform::ClipboardImage image{64, 48, std::vector<uint8_t>(64 * 48 * 4)};
    for (size_t i = 0; i < image.bgra.size(); ++i) {
        image.bgra[i] = i % 4 == 3 ? 0xFF : static_cast<uint8_t>(i * seed);
    }
    return image;
}

TEST_F(ClipboardSessionTest, TextPicturesAndFilesCrossBothWaysWithoutEchoes) {
    NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));
    auto session = Connect(machine);
    ASSERT_TRUE(session);
    ViewerClipboard& viewer = Viewer(0);

    // Text, including the sizes around one chunk, each way in turn. Nothing is echoed:
    // an echo would reach each end before the next copy from the other side, and add
    // a change of its own.
    const std::string texts[] = {"Grüße aus der Ferne – 你好 👋", std::string(16384, 'a'),
                                 std::string(16385, 'b')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        const uint32_t viewerCount = viewer.clipboard->ChangeCount();
        const uint32_t hostCount = hostClipboard_->ChangeCount();
        viewer.clipboard->WriteText(text);
        EXPECT_TRUE(HostText(text)) << "viewer to host";
        const std::string back = text + " (host)";
        hostClipboard_->WriteText(back);
        EXPECT_TRUE(ViewerText(0, back)) << "host to viewer";
        EXPECT_EQ(viewer.clipboard->ChangeCount(), viewerCount + 2) << "the host echoed";
        viewer.clipboard->WriteText("next");
        EXPECT_TRUE(HostText("next"));
        EXPECT_EQ(hostClipboard_->ChangeCount(), hostCount + 3) << "the viewer echoed";
    }

    // A picture each way.
    const auto shows = [](platform::MemoryClipboard& clipboard, uint8_t seed) {
        return PumpUntil([&] {
            const auto image = clipboard.Snapshot().image;
            return image && image->bgra == Picture(seed).bgra;
        });
    };
    viewer.clipboard->WriteImage(Picture(3));
    EXPECT_TRUE(shows(*hostClipboard_, 3)) << "viewer to host";
    hostClipboard_->WriteImage(Picture(5));
    EXPECT_TRUE(shows(*viewer.clipboard, 5)) << "host to viewer";

    // A folder tree from the viewer lands in the host's receive folder.
    TempDir copied;
    WriteFile(copied / "Photos/a.jpg", std::string(20000, 'j'));
    WriteFile(copied / "Photos/sub/b.txt", "inner ü");
    viewer.clipboard->WriteFiles({(copied / "Photos").string()});
    ASSERT_TRUE(PumpUntil([&] { return hostClipboard_->Snapshot().filePaths.size() == 2; }));
    const fs::path hostFolder = home_.Path() / "Downloads/Velmor_Received";
    EXPECT_EQ(hostClipboard_->Snapshot().filePaths,
              (std::vector<std::string>{(hostFolder / "Photos/a.jpg").string(),
                                        (hostFolder / "Photos/sub/b.txt").string()}));
    EXPECT_EQ(ReadFile(hostFolder / "Photos/sub/b.txt"), "inner ü");
    // And a file from the host lands in the viewer's.
    WriteFile(copied / "notes.txt", "from the host");
    hostClipboard_->WriteFiles({(copied / "notes.txt").string()});
    ASSERT_TRUE(PumpUntil([&] {
        return viewer.clipboard->Snapshot().filePaths ==
               std::vector<std::string>{(viewer.received / "notes.txt").string()};
    }));
    EXPECT_EQ(ReadFile(viewer.received / "notes.txt"), "from the host");
    HangUp(std::move(session));
}

TEST_F(ClipboardSessionTest, EveryViewerGetsTheHostsCopyAndMeetingGuestsNothing) {
    NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));
    auto first = Connect(machine);
    auto second = Connect(machine);
    calls_.hostCall.StartMeeting("Host", false, false);
    auto guest = Connect(machine, /*meeting=*/true);
    ASSERT_TRUE(first && second && guest);
    for (const std::string text : {"for every viewer", "and once more"}) {
        hostClipboard_->WriteText(text);
        EXPECT_TRUE(ViewerText(0, text));
        EXPECT_TRUE(ViewerText(1, text));
    }
    EXPECT_EQ(Viewer(2).clipboard->ChangeCount(), 0u) << "a meeting guest got the clipboard";

    // What the first viewer copies reaches the host and, from there, the second viewer,
    // but never returns to the first.
    const uint32_t firstCount = Viewer(0).clipboard->ChangeCount();
    Viewer(0).clipboard->WriteText("from the first viewer");
    EXPECT_TRUE(HostText("from the first viewer"));
    EXPECT_TRUE(ViewerText(1, "from the first viewer"));
    hostClipboard_->WriteText("marker");
    EXPECT_TRUE(ViewerText(0, "marker"));
    EXPECT_EQ(Viewer(0).clipboard->ChangeCount(), firstCount + 2);
    // The second viewer joined while the first kept the video plane on: its first key
    // picture came from that plane, and its clipboard did not wait for another.
    EXPECT_EQ(log_.CountAfterFlush("TIMED OUT - pushing anyway"), 0);
    // The fixture's teardown ends the three sessions.
}

// True when some activity line is `line` said of any peer: `line` names the peer "@".
bool SaidOfAnyPeer(const std::vector<std::string>& lines, const std::string& line) {
    const size_t at = line.find('@');
    const std::string before = line.substr(0, at);
    const std::string after = line.substr(at + 1);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& said) {
        return said.size() > line.size() && said.starts_with(before) && said.ends_with(after);
    });
}

TEST_F(ClipboardSessionTest, FilesPastABoundAreRefusedWholeAndBothEndsSaySo) {
    NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    // The viewer receives onto a real disk with 32 KiB more than the 1 GiB it keeps free,
    // at most 4 files and 64 KiB at once and in any minute.
    constexpr uint64_t kGiB = 1ull << 30;
    TmpfsMount viewerDisk(kGiB + (32 << 10));
    VELMOR_SKIP_UNLESS(viewerDisk.Mounted(), "mounting a tmpfs needs root");
    makeViewer_ = [&] {
        return std::make_unique<ViewerClipboard>(
            viewerDisk.Path(),
            ReceivedFilesGate({.maxFiles = 4, .maxBytes = 64 << 10, .maxMinuteBytes = 64 << 10}));
    };
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));
    auto session = Connect(machine);
    ASSERT_TRUE(session);
    ViewerClipboard& viewer = Viewer(0);
    const fs::path hostFolder = home_.Path() / "Downloads/Velmor_Received";

    using enum FilesRefusalReason;
    struct Step {
        const char* what;
        bool fromViewer;
        // Files copied by name; a name with a '/' is copied with its folder.
        std::vector<std::string> names;
        size_t size;
        std::optional<FilesRefusalReason> refused;
    };
    std::vector<std::string> many;
    for (int i = 0; i <= 10'000; ++i) {
        many.push_back("many/f" + std::to_string(i));
    }
    const Step steps[] = {
        {"three files to the viewer", false, {"one", "two", "three"}, 1024, {}},
        {"more than 4 files to the viewer within a minute",
         false,
         {"four", "five"},
         1,
         kMinuteAllowance},
        {"more than 64 KiB to the viewer at once", false, {"big"}, 100 << 10, kTooLarge},
        {"more than the viewer's disk can spare", false, {"roomy"}, 40 << 10, kDiskSpace},
        {"more than 10000 files to the host", true, many, 0, kTooManyFiles},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        TempDir copied;
        std::set<std::string> paths;
        for (const std::string& name : step.names) {
            WriteFile(copied / name, std::string(step.size, 'x'));
            paths.insert((copied / name.substr(0, name.find('/'))).string());
        }
        platform::MemoryClipboard& from = step.fromViewer ? *viewer.clipboard : *hostClipboard_;
        platform::MemoryClipboard& to = step.fromViewer ? *hostClipboard_ : *viewer.clipboard;
        const fs::path received = step.fromViewer ? hostFolder : viewer.received;
        fs::create_directories(received);
        const std::set<std::string> before = FolderContents(received);
        const uint32_t changes = to.ChangeCount();
        from.WriteFiles({paths.begin(), paths.end()});
        if (!step.refused) {
            ASSERT_TRUE(
                PumpUntil([&] { return to.Snapshot().filePaths.size() == step.names.size(); }));
            for (const std::string& name : step.names) {
                EXPECT_EQ(ReadFile(received / name), std::string(step.size, 'x'));
            }
            continue;
        }
        const std::string here =
            "[!] Refused the " + std::to_string(step.names.size()) + " file(s) (";
        const std::string there = FilesRefusedThereLine(static_cast<uint32_t>(*step.refused), "@");
        EXPECT_TRUE(PumpUntil([&] {
            return std::any_of(activity_.lines.begin(), activity_.lines.end(),
                               [&](const std::string& line) { return line.starts_with(here); }) &&
                   SaidOfAnyPeer(activity_.lines, there);
        })) << "the receiving end said \""
            << here << "...\" and the sending end \"" << there << "\"";
        EXPECT_EQ(FolderContents(received), before) << "a refused transfer left something behind";
        EXPECT_EQ(to.ChangeCount(), changes) << "a refused transfer reached the clipboard";
        activity_.lines.clear();
    }
    HangUp(std::move(session));
}

// The bound is on what the person copied: a text of 64 MiB and a file of 64 MiB travel
// whole each way; one byte more is not sent, the person who copied it reads why and the
// other end that it did not come.
TEST_F(ClipboardSessionTest, CopiesAtTheBoundTravelWholeAndOneByteMoreIsRefusedInWords) {
    NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));
    auto session = Connect(machine);
    ASSERT_TRUE(session);
    ViewerClipboard& viewer = Viewer(0);
    const fs::path hostFolder = home_.Path() / "Downloads/Velmor_Received";
    constexpr uint64_t kBound = kMaxClipboardPayloadBytes;
    TempDir copied;
    struct Copy {
        bool fromViewer;
        bool files;
        uint64_t bytes;
    };
    const Copy copies[] = {
        {true, false, kBound},      {true, false, kBound + 1}, {false, false, kBound},
        {false, false, kBound + 1}, {true, true, kBound},      {true, true, kBound + 1},
        {false, true, kBound},      {false, true, kBound + 1},
    };
    for (const Copy& copy : copies) {
        SCOPED_TRACE(std::string(copy.files ? "files" : "text") + " of " +
                     std::to_string(copy.bytes) +
                     (copy.fromViewer ? " to the host" : " to the viewer"));
        platform::MemoryClipboard& from = copy.fromViewer ? *viewer.clipboard : *hostClipboard_;
        platform::MemoryClipboard& to = copy.fromViewer ? *hostClipboard_ : *viewer.clipboard;
        const fs::path received = copy.fromViewer ? hostFolder : viewer.received;
        const uint32_t changes = to.ChangeCount();
        const auto type = static_cast<uint8_t>(copy.files ? ClipboardPayloadType::kFiles
                                                          : ClipboardPayloadType::kText);
        const std::string name =
            (copy.fromViewer ? "to-host-" : "to-viewer-") + std::to_string(copy.bytes) + ".bin";
        if (copy.files) {
            std::ofstream(copied / name).close();
            ASSERT_EQ(truncate((copied / name).c_str(), static_cast<off_t>(copy.bytes)), 0);
            from.WriteFiles({(copied / name).string()});
        } else {
            from.WriteText(std::string(copy.bytes, copy.fromViewer ? 'v' : 'h'));
        }
        if (copy.bytes == kBound) {
            ASSERT_TRUE(PumpUntil([&] { return to.ChangeCount() != changes; }));
            if (copy.files) {
                EXPECT_EQ(to.Snapshot().filePaths,
                          std::vector<std::string>{(received / name).string()});
                EXPECT_EQ(fs::file_size(received / name), kBound);
            } else {
                EXPECT_EQ(to.Snapshot().text.value_or("").size(), kBound);
            }
            continue;
        }
        const std::string here = CopyNotSentLine({type, copy.bytes}, "@");
        const std::string there = CopyRefusedThereLine(ClipboardRefusalValue(type, false), "@");
        EXPECT_TRUE(PumpUntil([&] {
            return SaidOfAnyPeer(activity_.lines, here) && SaidOfAnyPeer(activity_.lines, there);
        })) << "the copying end said \""
            << here << "\" and the other \"" << there << "\"";
        EXPECT_EQ(to.ChangeCount(), changes) << "a copy over the bound arrived";
        activity_.lines.clear();
    }
    HangUp(std::move(session));
}

// A picture of `width` x `height` as a peer would pack it, however large: a DIB of zero
// pixels in one LZ4 block.
std::vector<uint8_t> PicturePayload(uint32_t width, uint32_t height) {
    std::vector<uint8_t> dib(40 + size_t{width} * 4 * height);
    StoreU32(dib, 0, 40);
    StoreU32(dib, 4, width);
    StoreU32(dib, 8, height);
    StoreU16(dib, 12, 1);
    StoreU16(dib, 14, 32);
    StoreU32(dib, 20, width * 4 * height);
    std::vector<uint8_t> body(4 + LZ4_compressBound(static_cast<int>(dib.size())));
    StoreU32(body, 0, static_cast<uint32_t>(dib.size()));
    const int packed = LZ4_compress_default(
        reinterpret_cast<const char*>(dib.data()), reinterpret_cast<char*>(body.data() + 4),
        static_cast<int>(dib.size()), static_cast<int>(body.size() - 4));
    body.resize(4 + static_cast<size_t>(packed));
    return body;
}

// A viewer that sends a clipboard transfer over the bound anyway, a text past what the
// wire takes or a picture a row past what a copy may hold, has it refused and is told; its
// session goes on, and its next copy arrives.
TEST_F(ClipboardSessionTest, ATransferOverTheBoundFromAPeerIsRefusedAndTheSessionGoesOn) {
    NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));
    auto session = Connect(machine);
    ASSERT_TRUE(session);
    struct Transfer {
        const char* what;
        ClipboardPayloadType type;
        std::vector<uint8_t> payload;
    };
    const Transfer transfers[] = {
        // 4097 chunks of 16 KiB: 16 KiB more than a text may hold.
        {"a text of 64 MiB and 16 KiB", ClipboardPayloadType::kText,
         std::vector<uint8_t>(kMaxClipboardPayloadBytes + kClipboardChunkBytes, 'o')},
        {"a picture of 4096 x 2049 pixels", ClipboardPayloadType::kImage,
         PicturePayload(4096, 2049)},
    };
    for (const Transfer& transfer : transfers) {
        SCOPED_TRACE(transfer.what);
        const auto type = static_cast<uint8_t>(transfer.type);
        // Cut as the encoder cuts a payload, past the bound it would refuse.
        for (size_t i = 0; i < ClipboardChunkCount(transfer.payload.size()); ++i) {
            const ClipboardChunkHeader header =
                ClipboardChunkAt(type, 0x0B0B, transfer.payload.size(), static_cast<uint16_t>(i));
            const auto chunk =
                std::span(transfer.payload).subspan(i * kClipboardChunkBytes, header.chunkLength);
            std::vector<uint8_t> message(kClipboardChunkHeaderSize);
            const auto head = EncodeClipboardChunkHeader(header);
            std::copy(head.begin(), head.end(), message.begin());
            message.insert(message.end(), chunk.begin(), chunk.end());
            ASSERT_TRUE(session->SendBytesAndWait(message.data(), message.size())) << "chunk " << i;
        }
        const std::string here = CopyRefusedHereLine(type, "@");
        const std::string there = CopyRefusedThereLine(ClipboardRefusalValue(type, true), "@");
        EXPECT_TRUE(PumpUntil([&] {
            return SaidOfAnyPeer(activity_.lines, here) && SaidOfAnyPeer(activity_.lines, there);
        })) << "the host said \""
            << here << "\" and the viewer \"" << there << "\"";
        EXPECT_EQ(hostClipboard_->ChangeCount(), 0u) << "the refused transfer arrived";
        activity_.lines.clear();
    }
    Viewer(0).clipboard->WriteText("after the refusals");
    EXPECT_TRUE(HostText("after the refusals")) << "the session did not go on";
    HangUp(std::move(session));
}

// A new session replaces neither end's clipboard, whatever each copied while the two
// were apart; after a session the host cut off without a word, the copy made on the
// viewer meanwhile reaches the host when the viewer dials again.
TEST_F(ClipboardSessionTest, ANewSessionReplacesNeitherClipboardAndACutOneCatchesUp) {
    NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    oneViewerMachine_ = true;
    makeViewer_ = [] {
        auto viewer = std::make_unique<ViewerClipboard>();
        viewer->clipboard->WriteText("the viewer's own");
        return viewer;
    };
    hostClipboard_->WriteText("the host's own");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));

    // Each end copies a marker the other must get: both ends' clipboard workers are past
    // their first look at the clipboard, and only the markers moved either clipboard.
    const auto exchangeMarkers = [&](const std::string& round) {
        const uint32_t hostChanges = hostClipboard_->ChangeCount();
        const uint32_t viewerChanges = Viewer(0).clipboard->ChangeCount();
        hostClipboard_->WriteText("host marker " + round);
        EXPECT_TRUE(ViewerText(0, "host marker " + round));
        Viewer(0).clipboard->WriteText("viewer marker " + round);
        EXPECT_TRUE(HostText("viewer marker " + round));
        EXPECT_EQ(hostClipboard_->ChangeCount(), hostChanges + 2) << "the host got an old copy";
        EXPECT_EQ(Viewer(0).clipboard->ChangeCount(), viewerChanges + 2)
            << "the viewer got an old copy";
    };

    auto session = Connect(machine);
    ASSERT_TRUE(session);
    ViewerClipboard& viewer = Viewer(0);
    EXPECT_EQ(hostClipboard_->Snapshot().text, "the host's own");
    EXPECT_EQ(viewer.clipboard->Snapshot().text, "the viewer's own");
    exchangeMarkers("1");
    HangUp(std::move(session));

    hostClipboard_->WriteText("copied on the host while apart");
    viewer.clipboard->WriteText("copied on the viewer while apart");
    session = Connect(machine);
    ASSERT_TRUE(session);
    EXPECT_EQ(hostClipboard_->Snapshot().text, "copied on the host while apart");
    EXPECT_EQ(viewer.clipboard->Snapshot().text, "copied on the viewer while apart");
    exchangeMarkers("2");

    // The host's end of the connection goes without a notice: to the viewer, a cut.
    const std::weak_ptr<ViewerSession> cut = session;
    session.reset();
    for (const int socket : hostService_.connections.Sockets()) {
        ::shutdown(socket, SHUT_RDWR);
    }
    ASSERT_TRUE(PumpUntil([&] {
        return cut.expired() && hostService_.engine.ViewerCount() == 0 &&
               hostService_.connections.Sockets().empty();
    }));
    viewer.clipboard->WriteText("copied on the viewer while cut off");
    session = Connect(machine);
    ASSERT_TRUE(session);
    EXPECT_TRUE(HostText("copied on the viewer while cut off"));
    exchangeMarkers("3");
    HangUp(std::move(session));
}

}  // namespace
}  // namespace velmor
