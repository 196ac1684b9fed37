#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "clipboard/clipboard_apply_worker.h"
#include "clipboard/clipboard_sync.h"
#include "foundation/activity_journal.h"
#include "viewer/host_clipboard_reassembly.h"
#include "viewer/viewer_session.h"

namespace velmor {

// The clipboard side of one accepted viewer session: a watcher that pushes each local
// clipboard change to the host (and reports the tab's visibility every 5 s), and an
// apply worker that puts what the host sends on the local clipboard. The session is
// one peer of the clipboard sync: what the host sent is never sent back to it. Both
// threads are joined when the object goes, before the session is torn down.
class ViewerClipboardWorkers {
  public:
    // Files the host sent that are refused are told of through `activity`, which
    // outlives this, and to the host.
    ViewerClipboardWorkers(std::shared_ptr<ViewerSession> session, ClipboardSync& sync,
                           ActivityJournal& activity);
    ~ViewerClipboardWorkers();
    ViewerClipboardWorkers(const ViewerClipboardWorkers&) = delete;
    ViewerClipboardWorkers& operator=(const ViewerClipboardWorkers&) = delete;

    // Hands a finished host transfer to the apply worker; a newer one replaces one
    // still waiting.
    void Apply(HostClipboardPayload payload);

  private:
    void WatchLoop();
    // Sleeps one watch period; false when the watcher must stop.
    bool WaitOnePeriod();
    void TellFilesRefused(const FilesRefusal& refusal);

    std::shared_ptr<ViewerSession> session_;
    ClipboardSync& sync_;
    ActivityJournal& activity_;
    ClipboardPeer host_;
    ClipboardApplyWorker apply_;
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace velmor
