/*
 * Builds the callback that reports one refused file copy: a line naming the viewer goes to the
 * local activity journal, and a FilesRefused notice carrying the reason's number goes to the
 * viewer's socket.
 */
#include "host/files_refusal_report.h"

#include <utility>

#include "protocol/notice_messages.h"

namespace velmor {

std::function<void(const FilesRefusal&)> FilesRefusalReport(HostConnections& connections,
                                                            ActivityJournal& activity, int socket,
                                                            std::string viewer) {
    return [&connections, &activity, socket,
            viewer = std::move(viewer)](const FilesRefusal& refusal) {
        activity.Append(FilesRefusedHereLine(refusal, viewer));
        // Send finds no live entry once the viewer has left, so the notice is then dropped and
        // only the journal line remains.
        connections.Send(
            socket, EncodeNotice(NoticeCode::FilesRefused, static_cast<uint32_t>(refusal.reason)));
    };
}

}  // namespace velmor
