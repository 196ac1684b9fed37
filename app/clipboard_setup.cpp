#include "app/clipboard_setup.h"

#include <QString>
#include <memory>

#include "host/remote_actions.h"
#include "platform/clipboard.h"
#include "platform/qt/qt_clipboard.h"

namespace velmor::app {

void InstallClipboardSync() {
    auto clipboard = std::make_shared<platform::QtClipboard>();
    platform::InstallClipboard(clipboard);
    // What a viewer asks to have typed is the text it just sent to this clipboard. The
    // application's own local text (a copied access code) is never typed out.
    SetClipboardTextReader([clipboard]() -> std::optional<std::u16string> {
        const platform::ClipboardContent content = clipboard->Read(0);
        if (content.localOnly || !content.text) {
            return std::nullopt;
        }
        return QString::fromStdString(*content.text).toStdU16String();
    });
}

void RemoveClipboardSync() {
    SetClipboardTextReader(nullptr);
    platform::InstallClipboard(nullptr);
}

}  // namespace velmor::app
