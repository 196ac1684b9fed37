#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "clipboard/clipboard_sync.h"
#include "foundation/activity_journal.h"
#include "foundation/connection_history.h"
#include "foundation/live_local_addresses.h"
#include "foundation/observer_posts.h"
#include "media/call_service.h"
#include "platform/host_prompts.h"
#include "platform/thread_group.h"
#include "viewer/dial_context.h"
#include "viewer/viewer_log_rates.h"
#include "viewer/viewer_observer.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {

// Asks the rendezvous server to introduce this machine to a device: the application's
// signalling client, while it runs.
class Introducer {
  public:
    virtual void RequestIntroduction(const std::string& deviceId) = 0;

  protected:
    ~Introducer() = default;
};

// The viewer side of the application: its accepted sessions, its dials, the history of
// its connection attempts, the threads that run its sessions and the observer it
// reports to. The application builds one and
// hands it by reference to what dials, opens or lists sessions; a test builds its own.
// Going away, it ends its sessions and joins their threads.
class ViewerService {
  public:
    // Sessions play, show and send calls with `calls`, share the local clipboard through
    // `clipboard` and tell the user how they go through `activity`, all of which outlive
    // this, and ask the user for a host's password through `prompts` (none: that prompt
    // declines at once).
    ViewerService(ViewerObserver& observer, media::CallService& calls, ClipboardSync& clipboard,
                  ActivityJournal& activity,
                  std::shared_ptr<prompts::LocalPrompts> prompts = nullptr);
    ~ViewerService();
    ViewerService(const ViewerService&) = delete;
    ViewerService& operator=(const ViewerService&) = delete;

    ViewerSessionRegistry& Sessions() { return sessions_; }
    const ViewerSessionRegistry& Sessions() const { return sessions_; }
    DialBook& Dials() { return *dials_; }
    // The history in the data folder of the HOME this was built under: the dials and
    // sessions record in it, the dashboard lists it, and a save of it that fails is said
    // in the activity.
    ConnectionHistory& History() { return history_; }
    media::CallService& Calls() { return calls_; }
    ClipboardSync& Clipboard() { return clipboard_; }
    // This machine's addresses, whose network a dial's search broadcasts to. The
    // application sets them at start-up, before the first dial, and again as they change.
    void SetLocalAddresses(LocalAddresses addresses) { addresses_.Set(std::move(addresses)); }
    LocalAddresses Addresses() const { return addresses_.Current(); }
    prompts::LocalPrompts& Prompts() { return *prompts_; }
    ActivityJournal& Activity() { return activity_; }
    ViewerLogRates& LogRates() { return logRates_; }

    // Reports to the observer on the main queue without waiting for the interface.
    // A phase of dial `dialId` is dropped once that dial was cancelled (also when the
    // cancel comes between post and delivery), so a cancelled dial never reopens the
    // card; a detail that is not valid UTF-8 arrives empty.
    void PostConnectPhase(uint64_t dialId, int phase, const std::string& detail);
    void PostStatusLine(const std::string& text, bool error, bool success);
    void NotifySessionsChanged();

    // Registers an accepted session / takes it out; the observer hears of it.
    void AddSession(const std::shared_ptr<ViewerSession>& session);
    void RemoveSession(uint64_t id);
    // The observer hears that the host of `session` told its device ID.
    void NotifyHostIdentified(const std::shared_ptr<ViewerSession>& session);

    // Takes over a connected TCP socket and starts a viewer session on it for `dial`: the
    // session's receive-loop thread owns the socket from here on. A socket for a
    // cancelled dial is closed instead. Returns at once.
    void StartSession(const DialContext& dial, int socket, const std::string& peer,
                      ConnectionHistory::Outcome outcome);
    // The introducer a dial by device ID asks: installed by what runs it, removed (null)
    // before it stops.
    void SetIntroducer(Introducer* introducer);
    // Asks the introducer for `deviceId`; false, asking nobody, when there is none. The
    // introducer cannot be removed while it is being asked.
    bool RequestIntroduction(const std::string& deviceId);

    // At quit: closes every accepted session, as ended here, and waits until every session's thread
    // ended (one still in its opening exchange ends at that exchange's time-out).
    void EndSessions();

  private:
    ViewerObserver& observer_;
    media::CallService& calls_;
    ClipboardSync& clipboard_;
    ActivityJournal& activity_;
    LiveLocalAddresses addresses_;
    const std::shared_ptr<prompts::LocalPrompts> prompts_;
    ObserverPosts<ViewerObserver> posts_;
    ViewerLogRates logRates_;
    ViewerSessionRegistry sessions_;
    ConnectionHistory history_{ConnectionHistory::DataFolderFile(), &activity_};
    std::mutex introducerMutex_;
    Introducer* introducer_ = nullptr;
    // Shared with the connect phases still queued, which look again at delivery.
    std::shared_ptr<DialBook> dials_ = std::make_shared<DialBook>();
    // Last: joined first, while everything the sessions use is still there.
    platform::ThreadGroup receiveLoops_;
};

}  // namespace velmor
