#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/thread_annotations.h"
#include "foundation/connection_history.h"
#include "media/call_media_decoder.h"
#include "media/call_state.h"
#include "protocol/input_packet.h"
#include "protocol/session_connection.h"

namespace velmor {

// One outgoing connection on the viewer side. The dialler makes it with a connected
// socket and hands it to the receive-loop thread, which owns it until teardown; the
// registry holds it while the host has it admitted.
class ViewerSession {
  public:
    ViewerSession();
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    uint64_t id = 0;
    // The user's dial that made this session (0 for none); its Cancel ends the session.
    uint64_t dialId = 0;
    // The peer's address as connected.
    std::string target;
    // The text the user dialled (a device ID), when a dial made the session.
    std::string dialledText;
    // What the connection history records the session under: the dialled text, else
    // the peer's address.
    const std::string& HistoryTarget() const { return dialledText.empty() ? target : dialledText; }
    // How the dialler reached the host, for the connection history.
    ConnectionHistory::Outcome outcome = ConnectionHistory::Outcome::Lan;
    // The history row its acceptance recorded, which its length goes to.
    ConnectionHistory::RowKey historyRow = 0;
    // -1 once closed. Only the receive loop closes the descriptor; other threads shut
    // it down (see Close).
    std::atomic<int> socket{-1};

    std::atomic<bool> authorised{false};
    std::atomic<bool> viewOnly{false};
    std::atomic<bool> privacyMode{false};
    std::atomic<bool> hostHasCallMedia{false};
    std::atomic<bool> meeting{false};
    std::atomic<bool> cameraAllowed{false};
    std::atomic<bool> hostShareCapable{false};
    // The host sends this meeting guest's chat lines back once it has them (it answered
    // the guest's ChatEchoes control): a line shows as sent only then.
    std::atomic<bool> hostEchoesChat{false};
    // This viewer's id in its host's call (the local participant of callState); 0
    // outside a call and once the session has ended.
    std::atomic<uint16_t> participantId{0};
    std::atomic<int32_t> lastAnnouncedCamera{-1};
    std::atomic<bool> running{false};
    std::atomic<bool> streaming{false};
    std::atomic<bool> tabVisible{true};
    std::atomic<bool> remoteEnding{false};
    std::atomic<uint32_t> endingReason{0};
    // The host sends something many times a second, a keep-alive at least; this long
    // without a byte from it and the session counts as lost and ends.
    std::chrono::milliseconds hostSilenceLimit{15000};
    // The session ended because the host stayed silent past the limit.
    std::atomic<bool> hostSilent{false};
    // The longest this process did not run while the session lasted (a stopped or frozen
    // machine), as the silence watch saw it; the host ends a session whose viewer reads
    // nothing for as long as the silence limit.
    std::atomic<int64_t> ownStallMs{0};
    // All the stalls as long as the silence limit or longer, added up: the time the
    // session did not run here, which its length in the history leaves out.
    std::atomic<int64_t> longStallsMs{0};
    // The user here ended the session (closed its tab); no ended tab stays for it.
    std::atomic<bool> closedHere{false};
    // The host's screen this viewer sees: 0 the first, -1 all (kAllScreens). Set by
    // the user's choice and by the host's screens notice.
    std::atomic<int32_t> monitorIndex{0};
    // The host's nine-digit device ID as its identity record told it; 0 while it has not
    // (a host of an earlier build never does).
    std::atomic<uint32_t> hostDeviceId{0};
    // How many screens the host said it has; 0 while it has not said.
    std::atomic<uint32_t> hostScreenCount{0};
    // The size of the host's screen area this viewer sees, in the host's own pixels, as
    // the HostScreenSize notice value (EncodeHostScreenSize); 0 while it has not said.
    std::atomic<uint32_t> hostScreenSize{0};
    std::atomic<bool> pictureReady{false};

    // The call of this session's host as its rosters, pictures and chat describe it;
    // the meeting room draws it. Each session has its own, so two hosts' calls (or the
    // meeting this machine hosts) never write over each other.
    call::CallState callState;
    // Decodes the call pictures of this session into callState; receive thread only.
    call::CallMediaDecoder callDecoder;

    // Takes the connection the handshake established over `socket`.
    void Attach(std::unique_ptr<SecureChannel> channel);
    // Queues one whole message to the host and returns at once, however the link is;
    // false before acceptance, for 0 bytes, once the socket is closed and when the
    // connection's queue is full (which closes it).
    bool SendBytes(const void* data, size_t size);
    bool SendPacket(const InputPacket& packet);
    // For a thread that produces as fast as the link takes it (the camera uplink): queues
    // and waits until the message is written. False as SendBytes, or when it was not.
    bool SendBytesAndWait(const void* data, size_t size);
    // Waits until what was queued so far is written, at most until `deadline`.
    bool Flush(std::chrono::steady_clock::time_point deadline) const;
    // Bytes SendBytes may still queue before the queue is full; 0 once closed.
    size_t SendRoom() const;
    // The opening exchange, before acceptance: queued and written before it returns.
    bool SendOpening(std::span<const uint8_t> bytes);
    // The receive loop's source of bytes from the host; reads nothing before Attach.
    ReadExactly Reader();

    // Wakes the receive loop and refuses later sends: the socket's receiving side is shut
    // down, its descriptor stays open, so the number cannot be reused while the loop or
    // the connection still refers to it. What was queued before still goes out, in
    // CloseSocket. Safe from any thread; never waits.
    void Close();
    // Close, because the user here ended the session.
    void CloseAsAsked() {
        closedHere = true;
        Close();
    }
    // The receive loop's step once the session is over: what was queued is written, for
    // at most kClosingFlushLimit, then the connection stops writing and its socket is
    // shut down, which ends every send still waiting. The descriptor stays open.
    void FinishSending();
    // The receive loop's last step: FinishSending, then the descriptor is closed and the
    // field set to -1.
    void CloseSocket();
    static constexpr std::chrono::milliseconds kClosingFlushLimit{750};
    bool SocketOpen() const { return socket.load() >= 0 && !shutDown_.load(); }

    void SetPeerIdentity(std::string name, std::string organisation);
    // "name", "name - organisation", or empty while the host has not named itself.
    std::string PeerLabel() const;

  private:
    std::shared_ptr<SessionConnection> LiveConnection() const;

    // Guards the pointer only: sends run outside it, so a send that waits holds up no
    // other sender and no close.
    mutable Mutex connectionMutex_;
    std::shared_ptr<SessionConnection> connection_ GUARDED_BY(connectionMutex_);
    mutable Mutex identityMutex_;
    std::string peerName_ GUARDED_BY(identityMutex_);
    std::string peerOrganisation_ GUARDED_BY(identityMutex_);
    std::atomic<bool> shutDown_{false};
};

}  // namespace velmor
