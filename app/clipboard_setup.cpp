#include "app/clipboard_setup.h"

#include <QString>
#include <memory>

#include "host/login_item_probe.h"
#include "host/remote_actions.h"
#include "platform/pasteboard.h"
#include "platform/qt/qt_pasteboard.h"
#include "records/login_item.h"

namespace velmor::app {

void InstallClipboardSync() {
    auto pasteboard = std::make_shared<platform::QtPasteboard>();
    platform::InstallPasteboard(pasteboard);
    // What a viewer asks to have typed is the text it just sent to this clipboard. The
    // application's own local text (a copied access code) is never typed out.
    SetClipboardTextReader([pasteboard]() -> std::optional<std::u16string> {
        const platform::PasteboardContent content = pasteboard->Read(0);
        if (content.localOnly || !content.text) {
            return std::nullopt;
        }
        return QString::fromStdString(*content.text).toStdU16String();
    });
    InstallLoginItemProbe(
        [] { return installer::DetectExecutionMode() != installer::ExecutionMode::kStandalone; });
}

void RemoveClipboardSync() {
    SetClipboardTextReader(nullptr);
    InstallLoginItemProbe(nullptr);
    platform::InstallPasteboard(nullptr);
}

}  // namespace velmor::app
