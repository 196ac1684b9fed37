#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/socket_io.h"
#include "platform/clock.h"
#include "protocol/session_sender.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// A link the test holds shut: every write waits until the test opens it or the
// connection's close hook runs (as shutting a socket down ends a blocked send). Writes
// are recorded whole, with the deadline they were given.
class HeldLink {
  public:
    SendAllBefore Writer() {
        return [this](std::span<const uint8_t> bytes, int64_t deadlineNs) {
            std::unique_lock lock(mutex_);
            writing_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_ || shut_; });
            writing_ = false;
            if (shut_) {
                return false;
            }
            writes_.emplace_back(bytes.begin(), bytes.end());
            deadlines_.push_back(deadlineNs);
            return true;
        };
    }
    std::function<void()> CloseHook() {
        return [this] {
            std::lock_guard lock(mutex_);
            shut_ = true;
            changed_.notify_all();
        };
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (bounded) until the writer is held in a write.
    bool WaitUntilWriting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::kHangLimit, [&] { return writing_; });
    }
    std::vector<std::vector<uint8_t>> Writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<int64_t> Deadlines() {
        std::lock_guard lock(mutex_);
        return deadlines_;
    }
    bool Shut() {
        std::lock_guard lock(mutex_);
        return shut_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool shut_ = false;
    bool writing_ = false;
    std::vector<std::vector<uint8_t>> writes_;
    std::vector<int64_t> deadlines_;
};

TEST(SessionSenderTest, SendReturnsAtOnceWhileThePeerReadsNothingAndMessagesGoOutWholeInOrder) {
    HeldLink link;
    SessionSender sender(link.Writer(), link.CloseHook());
    const std::vector<uint8_t> first{1}, header{'H', 'H'}, payload{'P'};
    const int64_t queuedAtNs = platform::SteadyNowNs();
    ASSERT_TRUE(sender.Send(first));
    ASSERT_TRUE(link.WaitUntilWriting());
    // The writer is stuck on the first message; these only queue.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sender.SendHeaderThenPayload(header, payload));
    EXPECT_TRUE(sender.Send(first));
    // A send that waited for the writer would last until the stuck message's deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, SessionSender::kSendDeadline);
    EXPECT_EQ(sender.QueuedBytes(), 5u);

    link.Open();
    EXPECT_TRUE(sender.Flush(std::chrono::steady_clock::now() + test::kHangLimit));
    const std::vector<std::vector<uint8_t>> expected{{1}, {'H', 'H', 'P'}, {1}};
    EXPECT_EQ(link.Writes(), expected);
    EXPECT_EQ(sender.QueuedBytes(), 0u);
    // A header and its payload are one message.
    EXPECT_EQ(sender.LargestMessage(), 3u);
    // Each message must be out within the deadline of its queueing.
    const int64_t deadlineNs = std::chrono::nanoseconds(SessionSender::kSendDeadline).count();
    ASSERT_FALSE(link.Deadlines().empty());
    EXPECT_GE(link.Deadlines()[0], queuedAtNs + deadlineNs);
    EXPECT_LE(link.Deadlines()[0], platform::SteadyNowNs() + deadlineNs);
}

TEST(SessionSenderTest, AFullQueueBehindTheMessageBeingWrittenIsRefusedAndClosesTheConnection) {
    HeldLink link;
    SessionSender sender(link.Writer(), link.CloseHook(), "DirectLanHost");
    const std::vector<uint8_t> big(SessionSender::kQueueLimit / 4);
    ASSERT_TRUE(sender.Send(big));
    ASSERT_TRUE(link.WaitUntilWriting());
    // The one being written does not count: the bound is on what waits behind it.
    EXPECT_EQ(sender.Room(), SessionSender::kQueueLimit);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(sender.Send(big)) << i;
    }
    EXPECT_EQ(sender.Room(), 0u);
    // A keep-alive is dropped, which ends nothing; a message that must go ends it.
    EXPECT_TRUE(sender.SendIfRoom(std::vector<uint8_t>{9}));
    EXPECT_FALSE(sender.Closed());
    EXPECT_FALSE(sender.Send(std::vector<uint8_t>{1}));
    EXPECT_TRUE(sender.Closed());
    EXPECT_TRUE(link.Shut());
    EXPECT_FALSE(sender.Send(std::vector<uint8_t>{1}));
    EXPECT_TRUE(link.Writes().empty());
}

// A producer waiting for the link is released by a close from another thread, as quit
// and the connection's teardown close it.
TEST(SessionSenderTest, CloseEndsAWaitingSendAndAFlush) {
    HeldLink link;
    SessionSender sender(link.Writer(), link.CloseHook());
    std::latch waiting(1);
    bool sent = true;
    std::thread producer([&] {
        waiting.count_down();
        sent = sender.SendAndWait(std::vector<uint8_t>(100));
    });
    waiting.wait();
    ASSERT_TRUE(link.WaitUntilWriting());
    EXPECT_FALSE(sender.Flush(std::chrono::steady_clock::now() + 50ms));
    sender.Close();
    producer.join();
    EXPECT_FALSE(sent);
    EXPECT_FALSE(sender.Flush(std::chrono::steady_clock::now() + test::kHangLimit));
    EXPECT_FALSE(sender.SendAndWait(std::vector<uint8_t>(1)));
}

// An end this side chose: what was queued before it still goes out, whole and in order,
// even while the peer is slow to read; only then does the end itself happen, and nothing
// queued after it is taken. The close hook (which would cut the link) does not run.
TEST(SessionSenderTest, FinishingWritesWhatWasQueuedThenEnds) {
    HeldLink link;
    SessionSender sender(link.Writer(), link.CloseHook());
    std::atomic<int> endsAfterWrites{-1};
    ASSERT_TRUE(sender.Send(std::vector<uint8_t>{1}));
    ASSERT_TRUE(link.WaitUntilWriting());
    ASSERT_TRUE(sender.Send(std::vector<uint8_t>{2}));
    sender.FinishAfterQueued([&] { endsAfterWrites = static_cast<int>(link.Writes().size()); });
    EXPECT_TRUE(sender.Refusing());
    EXPECT_FALSE(sender.Send(std::vector<uint8_t>{3}));
    EXPECT_EQ(endsAfterWrites, -1) << "the end came before what was queued";

    link.Open();
    EXPECT_TRUE(test::WaitUntil([&] { return endsAfterWrites != -1; }, test::kHangLimit));
    EXPECT_EQ(endsAfterWrites, 2);
    EXPECT_EQ(link.Writes(), (std::vector<std::vector<uint8_t>>{{1}, {2}}));
    EXPECT_FALSE(link.Shut());
    EXPECT_FALSE(sender.Closed());

    // With nothing queued the end happens at once.
    SessionSender idle(link.Writer(), link.CloseHook());
    bool ended = false;
    idle.FinishAfterQueued([&] { ended = true; });
    EXPECT_TRUE(ended);
}

TEST(SessionSenderTest, AFailedWriteClosesTheConnection) {
    bool hookRan = false;
    SessionSender sender([](std::span<const uint8_t>, int64_t) { return false; },
                         [&] { hookRan = true; });
    EXPECT_FALSE(sender.SendAndWait(std::vector<uint8_t>(8)));
    EXPECT_TRUE(sender.Closed());
    sender.Stop();
    EXPECT_TRUE(hookRan);
}

// A real socket pair whose reading end the test drains by hand, on a clock the test
// moves: the writer's deadlines are read on that clock.
class ManualPeer {
  public:
    ManualPeer() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        writing_ = ends[0];
        reading_ = ends[1];
    }
    ~ManualPeer() {
        ::close(writing_);
        ::close(reading_);
    }
    SendAllBefore Writer() {
        return [this](std::span<const uint8_t> bytes, int64_t deadlineNs) {
            return SocketSendAllBefore(writing_, {}, bytes, deadlineNs);
        };
    }
    std::function<void()> CloseHook() {
        return [this] { ::shutdown(writing_, SHUT_RDWR); };
    }
    // Bytes the writer has put on the socket that the test has not read.
    size_t Unread() const {
        int unread = 0;
        ::ioctl(reading_, FIONREAD, &unread);
        return static_cast<size_t>(std::max(unread, 0));
    }
    // Reads what was there when called, without waiting for more.
    void ReadAvailable(std::vector<uint8_t>& into) {
        std::vector<uint8_t> buffer(Unread());
        size_t taken = 0;
        while (taken < buffer.size()) {
            const ssize_t got =
                ::recv(reading_, buffer.data() + taken, buffer.size() - taken, MSG_DONTWAIT);
            if (got <= 0) {
                break;
            }
            taken += static_cast<size_t>(got);
        }
        into.insert(into.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(taken));
    }

  private:
    int writing_ = -1;
    int reading_ = -1;
};

std::vector<uint8_t> Numbered(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 13));
    }
    return bytes;
}

// Reads as a slow peer does until `expected` has arrived: each round reads what is there,
// waits until the writer has begun a fresh piece (more than a piece arrived since), then
// lets most of a deadline pass. The connection stays throughout. Returns the time passed.
int64_t ReadSlowly(ManualPeer& peer, platform::ManualClock& clock, const SessionSender& sender,
                   const std::vector<uint8_t>& expected) {
    const int64_t stepNs = std::chrono::nanoseconds(SessionSender::kSendDeadline).count() * 2 / 3;
    std::vector<uint8_t> received;
    int64_t passedNs = 0;
    while (true) {
        peer.ReadAvailable(received);
        const size_t left = expected.size() - received.size();
        if (left <= 2 * SessionSender::kWritePiece) {
            break;
        }
        if (!test::WaitUntil([&] { return peer.Unread() > SessionSender::kWritePiece; })) {
            ADD_FAILURE() << "the writer stopped with " << left << " bytes left";
            return passedNs;
        }
        clock.AdvanceNs(stepNs);
        passedNs += stepNs;
        if (sender.Closed()) {
            ADD_FAILURE() << "closed after " << passedNs / 1'000'000 << " ms";
            return passedNs;
        }
    }
    EXPECT_TRUE(test::WaitUntil([&] {
        peer.ReadAvailable(received);
        return received.size() >= expected.size() || sender.Closed();
    }));
    EXPECT_FALSE(sender.Closed());
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
    return passedNs;
}

// With the peer reading nothing more: once the writer has filled the socket and waits
// for the peer, looking at the clock, the connection stays for half the deadline and is
// closed once all of it has passed.
void ExpectClosedOnceTheDeadlinePasses(ManualPeer& peer, platform::ManualClock& clock,
                                       const SessionSender& sender) {
    ASSERT_TRUE(test::WaitUntil([&] { return peer.Unread() > 0; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.AdvanceNs(std::chrono::nanoseconds(SessionSender::kSendDeadline).count() / 2);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_FALSE(sender.Closed()) << "closed before the deadline";
    clock.AdvanceNs(std::chrono::nanoseconds(SessionSender::kSendDeadline).count());
    EXPECT_TRUE(test::WaitUntil([&] { return sender.Closed(); })) << "a silent peer was kept";
}

// A message three times the queue's bound goes to a peer that reads it slowly, with more
// than the send deadline passing in all; meanwhile small messages (sound, cursor,
// keep-alives) are queued behind it. Its only backlog is the message being written, so
// the connection stays and every byte arrives in order.
TEST(SessionSenderTest, NeverClosesWhileItsOnlyBacklogIsTheMessageBeingWritten) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    ManualPeer peer;
    SessionSender sender(peer.Writer(), peer.CloseHook(), "viewer test");
    const std::vector<uint8_t> big = Numbered(3 * SessionSender::kQueueLimit, 7);
    ASSERT_TRUE(sender.Send(big));
    std::vector<uint8_t> expected = big;
    ASSERT_TRUE(test::WaitUntil([&] { return peer.Unread() > 0; }));
    for (uint8_t i = 0; i < 50; ++i) {
        const std::vector<uint8_t> small = Numbered(960, i);
        ASSERT_TRUE(sender.Send(small)) << "small message " << int(i) << " closed the connection";
        expected.insert(expected.end(), small.begin(), small.end());
    }

    const int64_t passedNs = ReadSlowly(peer, clock, sender, expected);
    EXPECT_GT(passedNs, 3 * std::chrono::nanoseconds(SessionSender::kSendDeadline).count());
}

// A reading peer while the host's own messages pile up behind a large one being written:
// a key picture near 4 MiB and a clipboard chunk from producers that wait for the link,
// and a notice and a keep-alive sent without waiting. The session stays and every byte
// arrives in order. Then the peer stops reading: the session ends within the deadline.
TEST(SessionSenderTest,
     AReadingPeerKeepsItsSessionWhateverTheHostQueuesBehindAndOneThatStopsDoesNot) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    ManualPeer peer;
    SessionSender sender(peer.Writer(), peer.CloseHook(), "viewer test");
    const std::vector<uint8_t> big = Numbered(SessionSender::kQueueLimit, 1);
    ASSERT_TRUE(sender.Send(big));
    // The writer holds it and waits for the peer, looking at the clock.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    std::vector<uint8_t> expected = big;

    const std::vector<std::vector<uint8_t>> paced{Numbered(SessionSender::kQueueLimit - 4096, 2),
                                                  Numbered(SessionSender::kQueueLimit / 4, 3)};
    std::vector<std::jthread> producers;
    std::atomic<int> written{0};
    for (const std::vector<uint8_t>& message : paced) {
        const size_t before = sender.QueuedBytes();
        producers.emplace_back(
            [&sender, &written, &message] { written += sender.SendAndWait(message) ? 1 : 0; });
        ASSERT_TRUE(test::WaitUntil(
            [&] { return sender.QueuedBytes() == before + message.size() || sender.Closed(); }));
        expected.insert(expected.end(), message.begin(), message.end());
    }
    const std::vector<uint8_t> notice = Numbered(16, 4);
    const std::vector<uint8_t> keepAlive = Numbered(8, 5);
    EXPECT_TRUE(sender.Send(notice));
    EXPECT_TRUE(sender.SendIfRoom(keepAlive));
    ASSERT_FALSE(sender.Closed())
        << "the host's own messages ended the session of a peer that reads";
    expected.insert(expected.end(), notice.begin(), notice.end());
    expected.insert(expected.end(), keepAlive.begin(), keepAlive.end());

    ReadSlowly(peer, clock, sender, expected);
    producers.clear();
    EXPECT_EQ(written, 2);

    // Now it reads nothing more.
    std::jthread last([&] { written += sender.SendAndWait(big) ? 1 : 0; });
    ExpectClosedOnceTheDeadlinePasses(peer, clock, sender);
    last.join();
    EXPECT_EQ(written, 2);
}

// A peer that reads nothing at all: the piece being written misses its deadline and the
// connection is closed, its socket shut down; the producer waiting for it is released.
TEST(SessionSenderTest, ClosesOnAPeerThatReadsNothingForTheDeadline) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    ManualPeer peer;
    SessionSender sender(peer.Writer(), peer.CloseHook(), "viewer test");
    bool sent = true;
    std::thread producer(
        [&] { sent = sender.SendAndWait(Numbered(SessionSender::kQueueLimit, 3)); });
    ExpectClosedOnceTheDeadlinePasses(peer, clock, sender);
    producer.join();
    EXPECT_FALSE(sent);
    EXPECT_FALSE(sender.Send(std::vector<uint8_t>{1}));
}

}  // namespace
}  // namespace velmor
