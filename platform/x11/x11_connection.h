#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/display_geometry.h"

// Xlib's own types stay out of this header's users that do not need them.
struct _XDisplay;

namespace velmor::platform {

// One client connection to the X server of $DISPLAY, for the threads that use it one
// at a time. A lost connection does not end the process: Lost() turns true from within
// the call that found the server gone. Xlib cannot be trusted with that connection
// afterwards: a request from another thread than the one that found the loss waits for
// ever (XCloseDisplay's included), and an extension's request may crash. So users make
// no call once Lost() is true, look again after a call that may have found the loss
// before the next, and the connection is left unclosed when it goes.
class X11Connection {
  public:
    static common::Result<std::unique_ptr<X11Connection>> Open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* Get() const { return display_; }
    bool Lost() const { return lost_.load(std::memory_order_acquire); }

  private:
    X11Connection() = default;
    static void OnConnectionLost(_XDisplay* display, void* self);

    _XDisplay* display_ = nullptr;
    std::atomic<bool> lost_{false};
};

// A connection to the X server of $DISPLAY whose loss does not end the process either:
// Xlib marks it dead, and every later request on it does nothing. Null when none opens.
// For a connection used without an X11Connection around it; XCloseDisplay closes it.
_XDisplay* OpenX11Display();

// Makes the loss of the X server end no thread of the process through Xlib: its handler
// for a broken connection becomes this process's again (a toolkit may have put in its
// own, which ends the process), and `display`, a connection the toolkit opened, is only
// marked dead when it breaks. Call once the toolkit's connection is up.
void SurviveX11ServerLoss(_XDisplay* display);

// Collects the protocol errors of the requests this thread makes while the trap
// exists, instead of letting Xlib end the process.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(_XDisplay* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to process every request made so far; true when one of
    // them failed.
    bool Failed();
    // Called by the process's X error handler for this thread's failed requests.
    void Record(int errorCode);

  private:
    _XDisplay* display_;
    X11ErrorTrap* previous_;
    int errorCode_ = 0;
};

// The monitors of `display`, the primary first.
DisplayLayout QueryDisplayLayout(_XDisplay* display);

// The captured rectangle: the process's monitor choice applied to the monitors now.
DisplayGeometry QueryCapturedDisplayGeometry(_XDisplay* display);

}  // namespace velmor::platform
