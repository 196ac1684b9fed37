/*
 * Pushes one files-type clipboard payload straight onto the queue of a running interaction loop.
 * The file count it declares exceeds the host's bounds. The test checks that the command's own
 * refusal callback reports the reason and the count. It also checks that the in-memory clipboard
 * was never changed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "foundation/wire_bytes.h"
#include "host/remote_interaction_loop.h"
#include "platform/memory/clipboard_memory.h"
#include "platform/memory/input_injector_memory.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

// Files a viewer sent as input that the host's bounds refuse are told of through the
// command that carried them; the clipboard stays as it was.
TEST(RemoteInteractionFiles, ARefusedFilesPayloadIsToldThroughItsCommand) {
    platform::RecordingInputInjector injector;
    prompts::GuardedScreenAreas guarded;
    test::RecordingActivity activity;
    RemoteInputInjection input{injector, guarded, activity.journal};
    HostConnections connections;
    const ClipboardTextReader clipboardText;
    auto memory = std::make_shared<platform::MemoryClipboard>();
    test::TempDir received;
    // Both the clipboard and the directory for received files are supplied through callables.
    ClipboardSync clipboard([&] { return memory; }, [&] { return received.Path(); });
    RemoteInteractionQueue queue;
    std::atomic<bool> running{true};
    RemotePointer pointer;
    std::thread loop([&] {
        RunRemoteInteractionLoop(running, pointer, queue,
                                 {input, clipboardText, connections, clipboard});
    });

    std::mutex mutex;
    std::optional<FilesRefusal> told;
    RemoteCommand command;
    command.kind = RemoteCommandKind::kClipboardPayload;
    command.clipPeer = clipboard.NewPeerId();
    command.clipType = static_cast<uint8_t>(ClipboardPayloadType::kFiles);
    command.payload = {0, 0, 0, 0, 0};
    // The five-byte payload holds a count of 10,001 in its first four bytes; the test expects that
    // number back as the refused file count.
    StoreU32(command.payload, 0, 10'001);
    // Called on the loop thread, so told is guarded by the mutex the test thread also takes.
    command.onFilesRefused = [&](const FilesRefusal& refusal) {
        std::lock_guard lock(mutex);
        told = refusal;
    };
    queue.Push(std::move(command));
    EXPECT_TRUE(test::WaitUntil([&] {
        std::lock_guard lock(mutex);
        return told.has_value();
    }));
    running = false;
    queue.Stop();
    loop.join();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->reason, FilesRefusalReason::kTooManyFiles);
    EXPECT_EQ(told->files, 10'001u);
    // Zero changes means the refused payload never reached the clipboard.
    EXPECT_EQ(memory->ChangeCount(), 0u);
}

}  // namespace
}  // namespace velmor
