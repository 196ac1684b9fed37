#include "app/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "base/logger.h"

namespace velmor::app {

namespace {

// Process-wide because a signal's handler is: it cannot be handed an owner. The handler
// may only do what is safe in a signal handler: it writes one byte, and the event loop,
// watching the other end, does the quitting.
int g_quitPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_quitPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void QuitOnTerminationSignals() {
    if (pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        common::Logger::GetCoreLogger()->warn(
            "[APP] Could not watch for termination signals; they end the process at once.");
        return;
    }
    auto* notifier =
        new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char drained[16];
        while (read(g_quitPipe[0], drained, sizeof drained) > 0) {
        }
        common::Logger::GetCoreLogger()->info("[APP] Termination signal received; quitting.");
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace velmor::app
