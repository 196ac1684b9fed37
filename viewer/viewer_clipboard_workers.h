#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "clipboard/clipboard_apply_worker.h"
#include "clipboard/clipboard_exchange.h"
#include "clipboard/clipboard_sync.h"
#include "clipboard/oversized_copy.h"
#include "foundation/activity_journal.h"
#include "viewer/host_clipboard_reassembly.h"
#include "viewer/viewer_session.h"

namespace velmor {

// The clipboard side of one accepted viewer session: a watcher that pushes each local
// clipboard change to the host, and an apply worker that puts what the host sends on the
// local clipboard, both through the session's ClipboardExchange with the host. Sessions
// to one host (by the text dialled) share what the exchange keeps: a session dialled
// after one a cut ended sends the copy made here meanwhile. Both threads are joined when
// the object goes, before the session is torn down, and the session is then remembered
// as cut unless a person ended it, here or at the host.
// What the clipboard keeps of the sessions to the host `session` dialled under.
std::string HostClipboardKey(const ViewerSession& session);

// Tells the host this viewer keeps the clipboard through a cut, with its mark of the last
// copy it read from that host: sent right after acceptance, before the video codecs,
// which a host that does not hear it first takes as a no.
void AnnounceClipboardCatchUp(ViewerSession& session, ClipboardSync& sync);

class ViewerClipboardWorkers {
  public:
    // Files the host sent that are refused are told of through `activity`, which
    // outlives this, and to the host.
    ViewerClipboardWorkers(std::shared_ptr<ViewerSession> session, ClipboardSync& sync,
                           ActivityJournal& activity);
    ~ViewerClipboardWorkers();
    ViewerClipboardWorkers(const ViewerClipboardWorkers&) = delete;
    ViewerClipboardWorkers& operator=(const ViewerClipboardWorkers&) = delete;

    // Hands a finished host transfer to the apply worker, a newer one replacing one still
    // waiting, and answers it with a receipt when the host takes them.
    void Apply(ClipboardPayload payload);
    // See ClipboardExchange.
    void PeerCatchesUp(bool catchesUp, uint32_t lastRead) {
        exchange_.PeerCatchesUp(catchesUp, lastRead);
    }
    void PeerReceived(uint32_t receipt) { exchange_.PeerReceived(receipt); }

  private:
    void WatchLoop();
    // Sends the host what the clipboard holds that it has not had.
    void Offer();
    // Sleeps one watch period; false when the watcher must stop.
    bool WaitOnePeriod();
    void TellFilesRefused(const FilesRefusal& refusal);
    // Tells the person here, and the host, of a copy too large to send.
    void TellCopyNotSent(const OversizedCopy& copy);

    std::shared_ptr<ViewerSession> session_;
    ActivityJournal& activity_;
    ClipboardExchange exchange_;
    ClipboardApplyWorker apply_;
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace velmor
