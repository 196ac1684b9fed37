#pragma once

#include <memory>
#include <string>

#include "clipboard/clipboard_sync.h"
#include "media/call_service.h"
#include "net/dial_target.h"
#include "net/tcp_connect.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "tests/support/hang_limit.h"
#include "tests/support/recording_activity.h"
#include "viewer/viewer_service.h"

namespace velmor::test {

// The viewer of a probe process: it shows nothing, and answers the host's password window
// with the access code it was given.
class ProbeViewer {
  public:
    explicit ProbeViewer(const std::string& accessCode) : windows_(Answering(accessCode)) {}

    // A session record for a connection to a host on 127.0.0.1 at `port`; null when it
    // could not connect.
    std::shared_ptr<ViewerSession> DialLoopback(uint16_t port) {
        const auto address = ParseDialAddress("127.0.0.1", port);
        const auto socket = address ? ConnectTcp(*address, kHangLimit) : common::Result<int>(-1);
        if (!socket || *socket < 0)
            return nullptr;
        auto session = std::make_shared<ViewerSession>();
        session->id = service.Sessions().NextSessionId();
        session->socket = *socket;
        session->target = "127.0.0.1";
        return session;
    }

  private:
    class Quiet : public ViewerObserver {};
    static std::shared_ptr<prompts::ScriptedPromptWindows> Answering(const std::string& code) {
        auto windows = std::make_shared<prompts::ScriptedPromptWindows>();
        windows->ScriptAnswer(prompts::ConsentAnswer::kAllow, code);
        return windows;
    }

    std::shared_ptr<prompts::ScriptedPromptWindows> windows_;
    Quiet quiet_;
    RecordingActivity activity_;

  public:
    media::CallService calls;
    ClipboardSync clipboard;
    ViewerService service{quiet_, calls, clipboard, activity_.journal,
                          std::make_shared<prompts::LocalPrompts>(windows_)};
};

}  // namespace velmor::test
