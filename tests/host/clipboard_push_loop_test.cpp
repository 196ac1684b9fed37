/*
 * Runs the host's clipboard push loop against an in-memory clipboard and checks what each viewer
 * receives, by parsing the bytes a loop sent back into session messages. RecordingViewer stores
 * every byte its SessionSender writes, under a mutex, and re-parses the whole buffer on each
 * query, so repeated calls see a growing list. PushLoop wires one connection's context to a
 * ClipboardExchange for a named viewer and runs the loop on its own thread. Its constructor
 * returns only after the first message arrives, so any clipboard write made afterwards counts as a
 * new copy; its destructor stops the loop, joins it, then ends the exchange.
 */
#include "host/clipboard_push_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/memory/clipboard_memory.h"
#include "protocol/notice_messages.h"
#include "protocol/session_stream_reader.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Each message one push loop sent, parsed as the viewer reads it.
class RecordingViewer {
  public:
    SessionSender& Sender() { return sender_; }

    // Each call starts over with a fresh viewer-role reader whose read callback copies exactly the
    // bytes asked for and returns false when fewer remain, so a message cut off mid-way ends
    // parsing and only whole messages come back. The lock is held for the whole parse, so the
    // sender cannot append meanwhile.
    std::vector<SessionMessage> Messages() {
        std::lock_guard lock(mutex_);
        std::vector<SessionMessage> messages;
        size_t at = 0;
        SessionStreamReader reader(StreamReaderRole::kViewer, [&](std::span<uint8_t> out) {
            if (wire_.size() - at < out.size()) {
                return false;
            }
            std::copy_n(wire_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
            at += out.size();
            return true;
        });
        while (at < wire_.size()) {
            auto message = reader.ReadNext();
            if (!message) {
                break;
            }
            messages.push_back(std::move(*message));
        }
        return messages;
    }

    // Keeps clipboard chunk headers in send order and drops notices and every other kind of
    // message.
    std::vector<ClipboardChunkHeader> Chunks() {
        std::vector<ClipboardChunkHeader> chunks;
        for (const auto& message : Messages()) {
            if (const auto* chunk = std::get_if<ClipboardChunkHeader>(&message.header)) {
                chunks.push_back(*chunk);
            }
        }
        return chunks;
    }

  private:
    std::mutex mutex_;
    std::vector<uint8_t> wire_;
    // Every send is appended to the wire buffer and reported as successful; the second argument is
    // ignored.
    SessionSender sender_{[this](std::span<const uint8_t> bytes, int64_t) {
        std::lock_guard lock(mutex_);
        wire_.insert(wire_.end(), bytes.begin(), bytes.end());
        return true;
    }};
};

// One connection's clipboard push loop on its own thread, over an in-memory clipboard,
// serving the viewer `viewerKey` names.
class PushLoop {
  public:
    // The default key comes from a counter shared by all PushLoops in the process, giving
    // "viewer:1", "viewer:2" and so on, so loops built without a key never share a viewer. Passing
    // the same key twice, as the cut test does, brings that viewer back.
    PushLoop(ClipboardSync& sync, std::function<bool()> installed, bool meeting = false,
             const std::string& viewerKey = "viewer:" + std::to_string(++loops_))
        : meeting_(meeting),
          exchange_(sync, viewerKey),
          context_{
              tag_, running_, meeting_, viewer_.Sender(), exchange_, stream_, std::move(installed),
              0},
          thread_([this] {
              // The viewer keeps the clipboard through a cut, as this application's does.
              exchange_.PeerCatchesUp(true);
              ClipboardPushLoop(context_);
          }) {
        // The loop notes the clipboard's state before its notices: later copies count.
        test::WaitUntil([this] { return !viewer_.Messages().empty(); }, test::kHangLimit);
    }
    // The exchange is ended only after the loop thread has joined, and it is told whether Cut was
    // called; a later PushLoop with the same key sees the result.
    ~PushLoop() {
        running_ = false;
        thread_.join();
        exchange_.End(cut_);
    }
    RecordingViewer& Viewer() { return viewer_; }
    uint64_t PeerId() const { return exchange_.PeerId(); }
    // The session ends cut, not by a person.
    void Cut() { cut_ = true; }

  private:
    static inline int loops_ = 0;
    const std::string tag_ = "PushTest";
    platform::RunFlag running_{true};
    std::atomic<bool> meeting_;
    RecordingViewer viewer_;
    HostStreamState stream_;
    ClipboardExchange exchange_;
    bool cut_ = false;
    // This is built from members declared above it, so it must stay after them.
    ClipboardPushContext context_;
    // Declared last, so the thread starts only once every member the loop reads has been built.
    std::thread thread_;
};

// Every PushLoop in a test shares one ClipboardSync, which reads this in-memory clipboard and is
// given a temporary directory path.
class ClipboardPushLoopTest : public ::testing::Test {
  protected:
    std::shared_ptr<platform::MemoryClipboard> clipboard_ =
        std::make_shared<platform::MemoryClipboard>();
    test::TempDir received_;
    ClipboardSync sync_{[this] { return clipboard_; }, [this] { return received_.Path(); }};
};

// The viewer gets, after the notices, each copy made once the session began; the
// clipboard as it was then stays here.
TEST_F(ClipboardPushLoopTest, NoticesGoOutOnceBeforeAnyClipboardChunk) {
    // Both passes use the same clipboard, so the second starts with text left over from the first,
    // under a new viewer key.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        clipboard_->WriteText("copied before the session " + std::to_string(installed));
        // The constructor waits for the first message, so the write below comes after the loop
        // noted the clipboard's state.
        PushLoop loop(sync_, [installed] { return installed; });
        clipboard_->WriteText("copied during the session " + std::to_string(installed));
        ASSERT_TRUE(
            test::WaitUntil([&] { return !loop.Viewer().Chunks().empty(); }, test::kHangLimit));
        // A second, different text shows that each later change is sent, not only the first.
        clipboard_->WriteText("copied during the session");
        ASSERT_TRUE(
            test::WaitUntil([&] { return loop.Viewer().Chunks().size() == 2; }, test::kHangLimit));
        const auto messages = loop.Viewer().Messages();
        std::vector<uint32_t> notices;
        size_t firstChunk = messages.size();
        for (size_t i = 0; i < messages.size(); ++i) {
            if (const auto* notice = std::get_if<NoticeMessage>(&messages[i].header)) {
                EXPECT_LT(i, firstChunk);
                notices.push_back(notice->code);
                notices.push_back(notice->value);
            } else if (firstChunk == messages.size()) {
                firstChunk = i;
            }
        }
        // That this host keeps the clipboard through a cut, with no receipt to repeat,
        // then its build.
        const std::vector<uint32_t> expected = installed
                                                   ? std::vector<uint32_t>{19, 0, 5, 520}
                                                   : std::vector<uint32_t>{19, 0, 5, 520, 3, 0};
        EXPECT_EQ(notices, expected);
        // Notices plus exactly two chunks, so the text copied before the session never went out:
        // installed gives 2 notices and 4 messages, not installed gives 3 and 5.
        ASSERT_EQ(messages.size(), notices.size() / 2 + 2);
        EXPECT_EQ(
            std::string(messages[firstChunk].payload.begin(), messages[firstChunk].payload.end()),
            "copied during the session " + std::to_string(installed));
        EXPECT_EQ(std::string(messages.back().payload.begin(), messages.back().payload.end()),
                  "copied during the session");
    }
}

TEST_F(ClipboardPushLoopTest, LargeClipboardsGoIn16KiBChunks) {
    struct Case {
        size_t size;
        std::vector<std::pair<uint8_t, uint32_t>> chunks;  // flag, length
    };
    const Case cases[] = {
        {16384, {{kClipboardOnlyChunk, 16384}}},
        {16385, {{kClipboardMoreChunks, 16384}, {kClipboardLastChunk, 1}}},
        {40000,
         {{kClipboardMoreChunks, 16384},
          {kClipboardMoreChunks, 16384},
          {kClipboardLastChunk, 7232}}},
    };
    PushLoop loop(sync_, nullptr);
    // Counts the chunks received so far. It is the offset of this case's chunks, and it picks a
    // different letter for each case, so consecutive texts always differ.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // For example, 40000 bytes split as 16384 + 16384 + 7232.
        clipboard_->WriteText(std::string(c.size, static_cast<char>('a' + seen)));
        ASSERT_TRUE(
            test::WaitUntil([&] { return loop.Viewer().Chunks().size() >= seen + c.chunks.size(); },
                            test::kHangLimit));
        const auto chunks = loop.Viewer().Chunks();
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const ClipboardChunkHeader& chunk = chunks[seen + i];
            EXPECT_EQ(chunk.flag, c.chunks[i].first) << i;
            EXPECT_EQ(chunk.chunkLength, c.chunks[i].second) << i;
            // A lone chunk reports index 0; chunk i of a split text reports i.
            EXPECT_EQ(chunk.EffectiveIndex(), c.chunks.size() == 1 ? 0 : i);
            // Every chunk carries the hash of the whole text, not of its own part.
            EXPECT_EQ(chunk.payloadHash, ClipboardTextHash(std::string(c.size, 'a' + seen)));
        }
        seen += c.chunks.size();
    }
}

TEST_F(ClipboardPushLoopTest, WhatTheViewerSentIsNotPushedBackButReachesOtherViewers) {
    PushLoop sender(sync_, nullptr);
    PushLoop other(sync_, nullptr);
    const std::string text = "from the first viewer";
    // Applies text as if it came from the first loop's viewer, which must not get it back.
    ASSERT_TRUE(sync_.ApplyRemoteClipboard(sender.PeerId(), 1, {text.begin(), text.end()}, 1));
    ASSERT_TRUE(
        test::WaitUntil([&] { return other.Viewer().Chunks().size() == 1; }, test::kHangLimit));
    // The marker is written after the remote text. An echo to the sender would arrive before it,
    // so a single chunk holding the marker proves no echo was sent.
    clipboard_->WriteText("marker");
    ASSERT_TRUE(
        test::WaitUntil([&] { return !sender.Viewer().Chunks().empty(); }, test::kHangLimit));
    const auto chunks = sender.Viewer().Chunks();
    ASSERT_EQ(chunks.size(), 1u) << "the echo came first";
    EXPECT_EQ(chunks[0].payloadHash, ClipboardTextHash("marker"));
    EXPECT_EQ(other.Viewer().Chunks()[0].payloadHash, ClipboardTextHash(text));
}

// A viewer that dials again after a cut gets the copy made here meanwhile, marked so it
// replaces nothing newer there; after a session a person ended it gets nothing at once.
TEST_F(ClipboardPushLoopTest, AfterACutTheCopyMadeMeanwhileGoesAsACatchUp) {
    struct Row {
        const char* name;
        bool cut;
        bool copiedMeanwhile;
        bool catchUp;
    };
    const Row rows[] = {
        {"cut, copied meanwhile", true, true, true},
        {"cut, nothing copied", true, false, false},
        {"ended by a person, copied meanwhile", false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string viewer = std::string("viewer:") + row.name;
        {
            PushLoop first(sync_, nullptr, false, viewer);
            if (row.cut) {
                first.Cut();
            }
        }
        if (row.copiedMeanwhile) {
            clipboard_->WriteText(std::string("meanwhile: ") + row.name);
        }
        PushLoop again(sync_, nullptr, false, viewer);
        // Waiting for this last write makes sure any catch-up chunk, which goes out before it, has
        // already arrived.
        clipboard_->WriteText("marker");
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                const auto chunks = again.Viewer().Chunks();
                return !chunks.empty() && chunks.back().payloadHash == ClipboardTextHash("marker");
            },
            test::kHangLimit));
        const auto chunks = again.Viewer().Chunks();
        ASSERT_EQ(chunks.size(), row.catchUp ? 2u : 1u);
        if (row.catchUp) {
            EXPECT_TRUE(chunks[0].CatchUp());
            EXPECT_EQ(chunks[0].payloadHash,
                      ClipboardTextHash(std::string("meanwhile: ") + row.name));
        }
        EXPECT_FALSE(chunks.back().CatchUp());
    }
}

TEST_F(ClipboardPushLoopTest, MeetingGuestsAreNeverSentTheClipboard) {
    PushLoop guest(sync_, nullptr, /*meeting=*/true);
    PushLoop viewer(sync_, nullptr);
    clipboard_->WriteText("not for guests");
    ASSERT_TRUE(
        test::WaitUntil([&] { return viewer.Viewer().Chunks().size() == 1; }, test::kHangLimit));
    clipboard_->WriteText("still not for guests");
    ASSERT_TRUE(
        test::WaitUntil([&] { return viewer.Viewer().Chunks().size() == 2; }, test::kHangLimit));
    EXPECT_TRUE(guest.Viewer().Chunks().empty());
    // Notices still reach the guest; only clipboard chunks are withheld.
    EXPECT_FALSE(guest.Viewer().Messages().empty()) << "the guest still gets its notices";
}

}  // namespace
}  // namespace velmor
