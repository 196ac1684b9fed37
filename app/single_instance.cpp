#include "app/single_instance.h"

#include <fstream>
#include <string>
#include <thread>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/folders.h"

namespace velmor::app {
namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kStepMs = 100;

using Outcome = platform::InstanceLock::Outcome;

// Delivers the request to the copy listening at `path`; false when none answers there
// within one step.
bool AskOnce(const QString& path, std::chrono::milliseconds limit) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kStepMs)) {
        return false;
    }
    socket.write(kShowRequest);
    socket.flush();
    const int waitMs = static_cast<int>(limit.count());
    const bool sent = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(waitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(waitMs);
    }
    return sent;
}

Outcome TakeLockIn(const std::filesystem::path& folder,
                   std::optional<platform::InstanceLock>& lock) {
    if (folder.empty() || !platform::CreatePrivateDirectories(folder)) {
        return Outcome::kUnavailable;
    }
    return platform::InstanceLock::Take(folder / "velmor-remote.lock", lock);
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path runtimeFolder,
                               std::filesystem::path dataFolder, QObject* parent)
    : QObject(parent), folder_(std::move(runtimeFolder)), dataFolder_(std::move(dataFolder)) {}

SingleInstance::~SingleInstance() = default;

Outcome SingleInstance::Claim() {
    // The home first: it is what two copies must not share.
    const Outcome home = TakeLockIn(dataFolder_, homeLock_);
    if (home == Outcome::kHeldElsewhere) {
        return home;
    }
    // The runtime folder's too: its socket is where later launches ask.
    const Outcome runtime = TakeLockIn(folder_, lock_);
    if (runtime == Outcome::kHeldElsewhere) {
        homeLock_.reset();
        return runtime;
    }
    return home == Outcome::kTaken || runtime == Outcome::kTaken ? Outcome::kTaken
                                                                 : Outcome::kUnavailable;
}

bool SingleInstance::ListenForShowRequests(std::function<void()> show) {
    show_ = std::move(show);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = QString::fromStdString(SocketPath().string());
    // Only the lock holder gets here, so a socket file left there belongs to a copy that
    // has ended.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
    if (homeLock_) {
        homeLock_->Record(SocketPath().string());
    }
    return true;
}

void SingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto handle = [this, socket] {
            // Anything but the one request is ignored; the peer is this user's own process.
            if (socket->bytesAvailable() > kShowRequest.size() * 4) {
                socket->abort();
                return;
            }
            if (socket->canReadLine() && socket->readLine() == kShowRequest && show_) {
                show_();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        // The request may have come in with the connection.
        handle();
    }
}

std::vector<std::filesystem::path> SingleInstance::SocketsToAsk() const {
    std::vector<std::filesystem::path> sockets = {SocketPath()};
    if (!dataFolder_.empty()) {
        // Written by this user's running copy into this user's private data folder.
        std::ifstream in(HomeLockPath());
        std::string noted;
        std::getline(in, noted);
        if (std::filesystem::path(noted).is_absolute() && noted != sockets.front()) {
            sockets.emplace_back(noted);
        }
    }
    return sockets;
}

bool SingleInstance::AskRunningCopyToShow(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& path : SocketsToAsk()) {
            if (AskOnce(QString::fromStdString(path.string()), limit)) {
                return true;
            }
        }
        // The running copy may hold the lock and not listen yet; another process
        // announces nothing here, so it is asked again after a step.
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    return false;
}

}  // namespace velmor::app
