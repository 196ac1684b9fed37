#include "app/single_instance.h"

#include <unistd.h>

#include <charconv>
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
// Said once the window was shown: a process that is stopped or stuck still takes the
// request into its socket, and only the answer tells that it was carried out.
const QByteArray kShownAnswer = QByteArrayLiteral("shown\n");
// A copy that is starting listens only once it is up, and one that is going closes
// its socket before its locks; neither is announced here.
constexpr auto kStep = std::chrono::milliseconds(100);

using Outcome = platform::InstanceLock::Outcome;

std::string_view Line(const QByteArray& text) {
    return std::string_view(text.constData(), static_cast<size_t>(text.size() - 1));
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

bool SingleInstance::ListenForShowRequests(std::function<bool()> show) {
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
        homeLock_->Record(SocketPath().string() + "\n" + std::to_string(getpid()) + "\n");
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
                if (!show_()) {
                    socket->abort();
                    return;
                }
                socket->write(kShownAnswer);
                socket->flush();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        // The request may have come in with the connection.
        handle();
    }
}

std::vector<std::string> SingleInstance::Noted() const {
    std::vector<std::string> lines;
    if (!dataFolder_.empty()) {
        // Written by this user's running copy into this user's private data folder.
        std::ifstream in(HomeLockPath());
        for (std::string line; lines.size() < 2 && std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    lines.resize(2);
    return lines;
}

std::vector<std::filesystem::path> SingleInstance::SocketsToAsk() const {
    std::vector<std::filesystem::path> sockets = {SocketPath()};
    const std::string noted = Noted()[0];
    if (std::filesystem::path(noted).is_absolute() && noted != sockets.front()) {
        sockets.emplace_back(noted);
    }
    return sockets;
}

long SingleInstance::RunningCopyProcess() const {
    const std::string noted = Noted()[1];
    long process = 0;
    const auto [end, error] = std::from_chars(noted.data(), noted.data() + noted.size(), process);
    return error == std::errc() && end == noted.data() + noted.size() && process > 0 ? process : 0;
}

std::unique_ptr<platform::LocalLineClient> SingleInstance::AskToShow() const {
    for (const auto& path : SocketsToAsk()) {
        auto asked = std::make_unique<platform::LocalLineClient>(path);
        if (asked->Connected() && asked->Send(Line(kShowRequest))) {
            return asked;
        }
    }
    return nullptr;
}

SingleInstance::HandOver SingleInstance::HandOverToRunningCopy(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_ptr<platform::LocalLineClient> asked;
    bool reached = false;
    for (;;) {
        // A copy that ended since leaves its place to this launch.
        if (Claim() == Outcome::kTaken) {
            return HandOver::kTakenOver;
        }
        if (asked == nullptr) {
            asked = AskToShow();
            reached = reached || asked != nullptr;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            return reached ? HandOver::kNoAnswer : HandOver::kUnreachable;
        }
        std::string answer;
        const auto heard = asked != nullptr ? asked->WaitForLine(answer, left)
                                            : platform::LocalLineClient::Answer::kClosed;
        if (heard == platform::LocalLineClient::Answer::kLine && answer == Line(kShownAnswer)) {
            return HandOver::kShown;
        }
        if (heard != platform::LocalLineClient::Answer::kNone) {
            // Not asked, or the copy closed the connection (it is going): looked at again
            // after a step.
            asked.reset();
            std::this_thread::sleep_for(std::min(left, kStep));
        }
    }
}

}  // namespace velmor::app
