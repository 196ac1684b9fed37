/*
 * Connects each viewer session to a canvas widget in the tab view. OutputsFor runs once per dial
 * on any thread: it makes a frame slot, registers it weakly under the session id, and returns
 * sinks that put pictures straight into the slot and post cursor, unreadable-screen and
 * screen-size reports to the main queue. Attach later builds the canvas only while that slot still
 * lives. Detach either keeps an ended tab under a banner or removes the canvas. Every posted task
 * reaches this object through self_, which the destructor nulls.
 */
#include "app/session/session_canvases.h"

#include <QCoreApplication>
#include <utility>

#include "app/dashboard/session_tab_title.h"
#include "app/session/canvas_frame_slot.h"
#include "app/session/keyboard_here_note.h"
#include "app/session/remote_desktop_canvas_view.h"
#include "app/session/session_ended_banner.h"
#include "app/session/session_tabs_view.h"
#include "base/logger.h"
#include "foundation/process_state.h"
#include "platform/main_queue.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_ending.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {

SessionCanvases::SessionCanvases(SessionTabsView& view, LocalKeyboard keyboard, ShowTab showTab)
    : view_(view),
      keyboard_(std::move(keyboard)),
      showTab_(std::move(showTab)),
      self_(std::make_shared<SessionCanvases*>(this)) {}

// Queued tasks that locked the shared pointer see null and drop their work.
SessionCanvases::~SessionCanvases() {
    *self_ = nullptr;
}

ViewerSessionOutputs SessionCanvases::OutputsFor(const ViewerSession& session) {
    auto slot = std::make_shared<CanvasFrameSlot>();
    {
        std::lock_guard lock(framesMutex_);
        // Entries whose slots have died are pruned only here, on each new session.
        std::erase_if(frames_, [](const auto& entry) { return entry.second.expired(); });
        // A repeated id replaces the earlier entry.
        frames_[session.id] = slot;
    }
    ViewerSessionOutputs outputs;
    // The present sink holds the slot strongly, so the weak entry lives exactly as long as this
    // sink; it runs on the caller's thread without the mutex.
    outputs.present = [slot](const uint8_t* pixels, uint32_t width, uint32_t height) {
        return slot->Offer(pixels, width, height);
    };
    // Cursor packets and the host's notices follow the session's join on the main queue,
    // so they find its canvas; ones for a canvas already gone are dropped.
    const auto toCanvas = [weak = std::weak_ptr<SessionCanvases*>(self_),
                           id = session.id](std::function<void(RemoteDesktopCanvasView&)> act) {
        platform::PostToMainQueue([weak, id, act = std::move(act)] {
            const auto self = weak.lock();
            if (!self || !*self)
                return;
            // The canvas is looked up when the task runs, so a report that arrives before Attach
            // or after removal does nothing.
            if (RemoteDesktopCanvasView* canvas = (*self)->view_.CanvasFor(id))
                act(*canvas);
        });
    };
    outputs.sinks.cursorPacket = [toCanvas](std::vector<uint8_t> packet) {
        // The packet is moved into the task so it outlives the sink call.
        toCanvas([packet = std::move(packet)](RemoteDesktopCanvasView& canvas) {
            canvas.ProcessCursorPacket(packet);
        });
    };
    outputs.sinks.hostScreenUnreadable = [toCanvas](const std::string& why) {
        toCanvas([why = QString::fromStdString(why)](RemoteDesktopCanvasView& canvas) {
            canvas.SetNoPictureReason(why);
        });
    };
    outputs.sinks.hostScreenSize = [toCanvas] {
        toCanvas([](RemoteDesktopCanvasView& canvas) { canvas.FollowPictureScale(); });
    };
    return outputs;
}

std::shared_ptr<CanvasFrameSlot> SessionCanvases::FramesOf(uint64_t sessionId) {
    std::lock_guard lock(framesMutex_);
    const auto found = frames_.find(sessionId);
    // Null both for an unknown id and for a slot whose sink is gone.
    return found == frames_.end() ? nullptr : found->second.lock();
}

RemoteDesktopCanvasView* SessionCanvases::Attach(const std::shared_ptr<ViewerSession>& session) {
    // A second Attach for the same session is refused.
    if (!session || view_.CanvasFor(session->id))
        return nullptr;
    auto frames = FramesOf(session->id);
    if (!frames)
        return nullptr;
    auto* canvas = new RemoteDesktopCanvasView(frames, keyboard_, view_.CanvasParent());
    // Stays hidden until a relayout shows it for its tab.
    canvas->hide();
    canvas->SetSession(session);
    auto* keyboardHere = new KeyboardHereNote(canvas);
    // The note is hidden exactly while the canvas captures the keyboard.
    QObject::connect(canvas, &RemoteDesktopCanvasView::KeyboardCapturedChanged, keyboardHere,
                     &QWidget::setHidden);
    view_.InsertCanvas(session->id, canvas);
    // The slot wakes the canvas from the presenting thread: the post goes through the
    // application object, and the canvas is looked up again on the main thread.
    frames->SetWake([canvas = QPointer<RemoteDesktopCanvasView>(canvas)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [canvas] {
                if (canvas)
                    canvas->PresentPending();
            },
            Qt::QueuedConnection);
    });
    if (showTab_)
        showTab_(session->id);
    view_.RaiseWindow();
    return canvas;
}

void SessionCanvases::Detach(uint64_t sessionId) {
    RemoteDesktopCanvasView* canvas = view_.CanvasFor(sessionId);
    const std::shared_ptr<ViewerSession> session = canvas ? canvas->Session() : nullptr;
    // During shutdown no ended tab is kept; the canvas is removed at once.
    if (session && g_appRunning.load()) {
        // A session the user did not end keeps its tab, to say why it ended.
        const ViewerSessionEnding ending = DescribeSessionEnding(*session);
        if (ending.unasked) {
            // Unlinking first releases held input on the host and stops all sending, while the
            // canvas stays to show its last picture under the banner.
            canvas->SetSession(nullptr);
            new SessionEndedBanner(QString::fromStdString(ending.headline),
                                   QString::fromStdString(ending.detail), canvas);
            view_.KeepEndedTab(sessionId, SessionTabTitle(*session));
            view_.Relayout();
            return;
        }
    }
    RemoveCanvas(sessionId);
}

void SessionCanvases::CloseEndedTab(uint64_t sessionId) {
    if (view_.ForgetEndedTab(sessionId))
        RemoveCanvas(sessionId);
}

void SessionCanvases::RemoveCanvas(uint64_t sessionId) {
    RemoteDesktopCanvasView* canvas = view_.CanvasFor(sessionId);
    if (canvas) {
        canvas->SetSession(nullptr);
        view_.RemoveCanvas(sessionId);
        canvas->hide();
        canvas->deleteLater();
    }
    // Tab 0 is the dashboard; showTab_ is left to lay out the change itself.
    if (view_.ActiveTabId() == sessionId && showTab_)
        showTab_(0);
    else
        view_.Relayout();
}

}  // namespace velmor::app
