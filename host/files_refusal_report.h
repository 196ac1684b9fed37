#pragma once

#include <functional>
#include <string>

#include "clipboard/received_files_bounds.h"
#include "foundation/activity_journal.h"
#include "host/host_connections.h"

namespace velmor {

// Tells of files a viewer copied that this host refused: the person here through
// `activity`, the viewer (`socket`, named `viewer`) through a notice, if it is still
// connected. `connections` and `activity` outlive what is returned; it may be called
// after the viewer left.
std::function<void(const FilesRefusal&)> FilesRefusalReport(HostConnections& connections,
                                                            ActivityJournal& activity, int socket,
                                                            std::string viewer);

}  // namespace velmor
