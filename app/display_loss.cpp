#include "app/display_loss.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <utility>

#include "platform/x11/x11_connection.h"

namespace velmor::app {
namespace {

// What Qt's X connection says, in each of its forms, just before it ends the process.
constexpr const char* kConnectionBroke = "The X11 connection broke";

// Process-wide because Qt's message handler is: it cannot be handed an owner.
QtMessageHandler g_previousHandler = nullptr;
std::function<void(const QString&)>& LossHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, message);
    }
    if (type == QtWarningMsg && message.startsWith(QLatin1String(kConnectionBroke)) &&
        LossHandler()) {
        // Once: what it does may make Qt say it again.
        const auto onLoss = std::exchange(LossHandler(), nullptr);
        onLoss(message);
    }
}

}  // namespace

void OnDisplayLoss(std::function<void(const QString& why)> onLoss) {
    LossHandler() = std::move(onLoss);
    g_previousHandler = qInstallMessageHandler(OnQtMessage);
    // Qt puts in an Xlib handler of its own that ends the process on whichever thread
    // first finds the server gone, before Qt's own connection says so.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    platform::SurviveX11ServerLoss(x11 != nullptr ? x11->display() : nullptr);
}

}  // namespace velmor::app
