#pragma once

#include <string>

namespace velmor {
class ViewerSession;
}

namespace velmor::app {

// A session's tab names the host as it introduced itself and, beside that, the ID (or
// address) it was reached by: two hosts may share a name, never an ID. A tab kept after
// its session ended keeps the same title.
std::string SessionTabTitle(const ViewerSession& session);

}  // namespace velmor::app
