/*
 * Opens a folder by running xdg-open, found in PATH, and reports through a callback. A missing or
 * unstartable opener is reported at once. Otherwise an OpenerEndWatch, a child of the owner, waits
 * on the descriptor that StartWatchedProgram returns, reads the wait status and turns it into
 * nothing on success or a sentence on failure. The watch deletes itself after the read, and its
 * destructor closes the descriptor.
 */
#include "app/actions/folder_opener.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdlib>
#include <utility>

#include "platform/desktop_entries.h"

namespace velmor::app {
namespace {

// xdg-open's status when it found no program for the file's type.
constexpr int kNoOpenerFound = 3;

QString Failure(int status) {
    // Exit status 3 has its own sentence and other exits quote their status; an end that is not a
    // normal exit, such as a signal, counts as stopped.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoOpenerFound)
        return QStringLiteral("xdg-open found no program here that opens folders.");
    if (WIFEXITED(status))
        return QStringLiteral("xdg-open could not open it (it ended with status %1).")
            .arg(WEXITSTATUS(status));
    return QStringLiteral("xdg-open was stopped before it opened it.");
}

// Reads the opener's wait status once it ends; the descriptor is closed with it.
class OpenerEndWatch : public QObject {
  public:
    OpenerEndWatch(QObject& owner, int exits, FolderOpened done)
        : QObject(&owner), exits_(exits), notifier_(exits, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this, done = std::move(done)] {
            // Disabled first so a descriptor that stays readable cannot fire again before the
            // deletion takes effect.
            notifier_.setEnabled(false);
            int status = 0;
            // A short read, such as end of file with no status, counts as not told.
            const bool told = read(exits_, &status, sizeof status) == sizeof status;
            // deleteLater only queues the deletion, so `done` still runs with this object alive.
            deleteLater();
            if (!told) {
                done(QStringLiteral("xdg-open ended without saying whether it opened it."));
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                done(std::nullopt);
            } else {
                done(Failure(status));
            }
        });
    }
    ~OpenerEndWatch() override { close(exits_); }

  private:
    const int exits_;
    QSocketNotifier notifier_;
};

}  // namespace

void OpenFolder(QObject& owner, const std::filesystem::path& folder, FolderOpened done) {
    const char* path = std::getenv("PATH");
    // An unset PATH is searched as an empty one, so the opener is reported missing.
    const auto opener = platform::FindExecutable("xdg-open", path != nullptr ? path : "");
    if (!opener) {
        done(QStringLiteral(
            "No program that opens folders is installed here (xdg-open, of xdg-utils)."));
        return;
    }
    const int exits = platform::StartWatchedProgram({opener->string(), folder.string()});
    if (exits < 0) {
        done(QStringLiteral("xdg-open could not be started."));
        return;
    }
    new OpenerEndWatch(owner, exits, std::move(done));
}

}  // namespace velmor::app
