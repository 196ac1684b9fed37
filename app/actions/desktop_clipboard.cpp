#include "app/actions/desktop_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace velmor::app {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

uint64_t HashUtf16(const QString& text) {
    uint64_t hash = kFnvOffset;
    for (const QChar unit : text) {
        for (const uint8_t byte : {static_cast<uint8_t>(unit.unicode() & 0xFF),
                                   static_cast<uint8_t>(unit.unicode() >> 8)}) {
            hash ^= byte;
            hash *= kFnvPrime;
        }
    }
    return hash;
}

}  // namespace

void WriteDesktopClipboardText(const std::string& utf8, bool localOnly) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    if (localOnly)
        data->setData(QString::fromLatin1(kLocalOnlyMimeType), QByteArray("1"));
    QGuiApplication::clipboard()->setMimeData(data);
}

bool ReadDesktopClipboardText(std::string& utf8, uint64_t& hash) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText() || data->hasFormat(QString::fromLatin1(kLocalOnlyMimeType)))
        return false;
    const QString text = data->text();
    utf8 = text.toUtf8().toStdString();
    hash = HashUtf16(text);
    return !text.isEmpty();
}

}  // namespace velmor::app
