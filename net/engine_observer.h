#pragma once

#include "foundation/activity_journal.h"
#include "net/signalling_client.h"
#include "viewer/viewer_observer.h"

namespace velmor {

// Everything the engine tells the interface, and the little it asks of it: one
// interface the application implements and hands down by reference, each service
// getting the part it reports through (the viewer service its ViewerObserver, the
// signalling client its RelayStatusObserver, the activity journal its ActivityObserver).
// A test passes its own recording observer of the part it watches.
class EngineObserver : public ViewerObserver, public RelayStatusObserver, public ActivityObserver {
  protected:
    ~EngineObserver() = default;
};

}  // namespace velmor
