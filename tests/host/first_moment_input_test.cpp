#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// After gtest: X headers define names gtest declares.
#include <X11/keysym.h>

#include "clipboard/file_list_payload.h"
#include "host/host_service.h"
#include "platform/memory/clipboard_memory.h"
#include "platform/screen_source.h"
#include "protocol/input_packet.h"
#include "tests/host/input_packets.h"
#include "tests/host/test_viewer.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using test::Control;
using test::Packet;

// What a viewer sends in the first moment of its session, before the host's pipeline
// has started for it, acts as it would a moment later: the whole host on a real X
// server, with the clipboard's receive folder of its own.
TEST(FirstMomentInput, AFilesListAndAKeySentAtAdmissionArrive) {
    test::TempHome home;
    test::XvfbServer xvfb(320, 200);
    ASSERT_TRUE(xvfb.Started());
    test::X11TestWindow window(0, 0, 320, 200);
    ASSERT_TRUE(window.Ready());
    test::TempDir received;
    ClipboardSync clipboard(
        [memory = std::make_shared<platform::MemoryClipboard>()] { return memory; },
        [&] { return received.Path(); });
    test::RecordingActivity activity;
    media::CallService calls;
    HostService host(calls, clipboard, activity.journal);
    host.input.PrimePermission();
    ASSERT_TRUE(host.input.Accepted());
    host.engine.UseScreenSource(platform::CreateScreenSource);

    test::TempDir copied;
    std::ofstream(copied / "notes.txt") << "first moment";
    const std::optional<ClipboardPayload> files =
        PackCopiedFiles({(copied / "notes.txt").string()});
    ASSERT_TRUE(files);

    test::SocketPair sockets = test::SocketPair::Local();
    {
        test::HostSide side(host, sockets.Second());
        test::TestViewer viewer(sockets.First());
        ASSERT_TRUE(viewer.Admit(host.accessCode.Current()));
        // At once: well inside the host's wait for the viewer's capabilities.
        ASSERT_TRUE(viewer.Send(EncodeInputPacket(Packet(0x100, 'K'))));
        ASSERT_TRUE(viewer.Send(EncodeInputPacket(Packet(0x101, 'K'))));
        InputPacket chunk =
            Control(InputControlCode::ClipboardChunk, files->hash, files->bytes.size());
        chunk.payloadType = files->type;
        ASSERT_TRUE(viewer.Send(EncodeInputPacket(chunk)));
        ASSERT_TRUE(viewer.Send(files->bytes));

        const auto events = window.WaitForInput(2);
        ASSERT_EQ(events.size(), 2u) << "the key sent at admission never arrived";
        EXPECT_EQ(events[0].text, "k");
        EXPECT_TRUE(test::WaitUntil([&] {
            return std::filesystem::exists(received / "notes.txt");
        })) << "the files sent at admission never arrived";
        viewer.HangUp();
    }
    host.engine.Shutdown();
}

}  // namespace
}  // namespace velmor
