#include "app/single_instance.h"

#include <thread>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/folders.h"

namespace velmor::app {
namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kStepMs = 100;

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() = default;

platform::InstanceLock::Outcome SingleInstance::Claim() {
    if (folder_.empty() || !platform::CreatePrivateDirectories(folder_)) {
        return platform::InstanceLock::Outcome::kUnavailable;
    }
    return platform::InstanceLock::Take(folder_ / "velmor-remote.lock", lock_);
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

bool SingleInstance::AskRunningCopyToShow(std::chrono::milliseconds limit) const {
    const QString path = QString::fromStdString(SocketPath().string());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(kStepMs)) {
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
        // The running copy may hold the lock and not listen yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    return false;
}

}  // namespace velmor::app
