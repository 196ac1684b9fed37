/*
 * Provides a pacing output sink by creating a FIFO in its own folder, opening it, shrinking it to
 * one block, and then loading a PulseAudio pipe sink that writes into it as the default output.
 * TakeBlock drains one block before a deadline. PeekBlock uses tee to copy the pending block into
 * a private pipe and leaves it in the FIFO. Both treat an all-zero block as silence. ready_
 * becomes true only when every setup step succeeds, and the destructor unloads the module only in
 * that case.
 */
#include "tests/support/paced_pipe_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace velmor::test {

PacedPipeSink::PacedPipeSink(PulseAudioServer& server, uint32_t sampleRate) : server_(server) {
    const auto fifo = folder_ / "sink";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return;
    // Held open from the start, the pipe is the one the server opens, and it is shrunk
    // before the server can fill its default 64 KiB, which would let it render sixteen
    // blocks ahead of the test.
    fd_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Opened read-write, the FIFO open returns without waiting for a writer; if this or the shrink
    // fails, ready_ stays false.
    if (fd_ < 0 || fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kBlockBytes)) < 0)
        return;
    int peek[2];
    // The peek pipe is nonblocking, so draining it never stalls when tee copied less than
    // expected.
    if (pipe2(peek, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    peekRead_ = peek[0];
    peekWrite_ = peek[1];
    // Ready only when the sink module loaded and became the default output, which is where streams
    // that name no sink play.
    ready_ =
        server_.LoadModule({"module-pipe-sink", "sink_name=paced", "file=" + fifo.string(),
                            "format=s16le", "rate=" + std::to_string(sampleRate), "channels=1"}) &&
        server_.SetDefaultSink("paced");
}

PacedPipeSink::~PacedPipeSink() {
    if (ready_)
        server_.UnloadModule("module-pipe-sink");
    for (int fd : {fd_, peekRead_, peekWrite_}) {
        if (fd >= 0)
            close(fd);
    }
}

PacedPipeSink::Block PacedPipeSink::TakeBlock(std::chrono::milliseconds limit) {
    char block[kBlockBytes];
    size_t taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (taken < kBlockBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Block::kNoneCame;
        pollfd readable{fd_, POLLIN, 0};
        // A poll that times out or fails goes round again, and the deadline check above ends the
        // wait; partial reads add up until a whole block is taken.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t got = read(fd_, block + taken, kBlockBytes - taken);
        if (got > 0)
            taken += static_cast<size_t>(got);
    }
    return Classify(block);
}

PacedPipeSink::Block PacedPipeSink::PeekBlock() {
    // tee copies what the pipe holds and leaves it there.
    const ssize_t copied = tee(fd_, peekWrite_, kBlockBytes, SPLICE_F_NONBLOCK);
    char block[kBlockBytes];
    size_t taken = 0;
    // A copy shorter than a whole block, including none at all, reports kNoneCame; reading back
    // what tee copied keeps the peek pipe empty for the next peek.
    while (copied > 0 && taken < static_cast<size_t>(copied)) {
        const ssize_t got = read(peekRead_, block + taken, static_cast<size_t>(copied) - taken);
        if (got <= 0)
            break;
        taken += static_cast<size_t>(got);
    }
    return taken == kBlockBytes ? Classify(block) : Block::kNoneCame;
}

PacedPipeSink::Block PacedPipeSink::Classify(const char* block) {
    // Any nonzero byte counts as sound, because a silent signed 16-bit sample is two zero bytes.
    const bool sounding =
        std::any_of(block, block + kBlockBytes, [](char byte) { return byte != 0; });
    return sounding ? Block::kSounding : Block::kSilent;
}

}  // namespace velmor::test
