#include "platform/qt/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

namespace velmor::platform {
namespace {

// Marks what the application copies for the local user alone.
constexpr const char* kLocalOnlyFormat = "application/x-velmor-local-only";

// One call handed to the interface thread, shared with it so a caller that gave up
// waiting leaves nothing dangling. The work runs under the mutex: a caller that timed
// out either sees the result or knows the work will never run, so a write reported as
// failed never lands later.
template <typename T>
struct PostedCall {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
    bool abandoned = false;
};

template <typename T>
std::optional<T> OnInterfaceThread(QObject* context, std::function<T()> work) {
    if (QThread::currentThread() == context->thread()) {
        return work();
    }
    auto call = std::make_shared<PostedCall<T>>();
    QMetaObject::invokeMethod(
        context,
        [call, work = std::move(work)] {
            std::lock_guard lock(call->mutex);
            if (!call->abandoned) {
                call->result = work();
                call->done.notify_all();
            }
        },
        Qt::QueuedConnection);
    std::unique_lock lock(call->mutex);
    if (!call->done.wait_for(lock, std::chrono::milliseconds(QtClipboard::kInterfaceWaitMs),
                             [&] { return call->result.has_value(); })) {
        call->abandoned = true;
    }
    return call->result;
}

QClipboard* SystemClipboard() {
    return QGuiApplication::clipboard();
}

ClipboardImage ToClipboardImage(const QImage& picture) {
    const QImage bgra = picture.convertToFormat(QImage::Format_ARGB32);
    ClipboardImage image;
    image.width = static_cast<uint32_t>(bgra.width());
    image.height = static_cast<uint32_t>(bgra.height());
    const size_t rowBytes = size_t{image.width} * 4;
    image.bgra.resize(rowBytes * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(image.bgra.data() + y * rowBytes, bgra.constScanLine(static_cast<int>(y)),
                    rowBytes);
    }
    return image;
}

ClipboardContent ReadOnInterfaceThread(uint64_t maxImagePixelBytes) {
    ClipboardContent content;
    const QMimeData* mime = SystemClipboard()->mimeData(QClipboard::Clipboard);
    if (mime == nullptr) {
        return content;
    }
    if (mime->hasFormat(kLocalOnlyFormat)) {
        content.localOnly = true;
        return content;
    }
    if (mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            if (url.isLocalFile()) {
                content.filePaths.push_back(url.toLocalFile().toStdString());
            }
        }
        if (!content.filePaths.empty()) {
            return content;
        }
    }
    if (mime->hasImage()) {
        const QImage picture = qvariant_cast<QImage>(mime->imageData());
        const uint64_t pixelBytes = uint64_t(picture.width()) * 4 * uint64_t(picture.height());
        if (picture.isNull()) {
            // Undecodable picture data: the text, if any, is read instead.
        } else if (pixelBytes > maxImagePixelBytes) {
            content.oversizedWidth = static_cast<uint32_t>(picture.width());
            content.oversizedHeight = static_cast<uint32_t>(picture.height());
        } else {
            content.image = ToClipboardImage(picture);
        }
    }
    if (mime->hasText()) {
        content.text = mime->text().toStdString();
    }
    return content;
}

// The change signal arrives during setMimeData, on this same thread, so the count read
// right after it is the write's own.
std::optional<uint32_t> Replace(QObject* context, const std::atomic<uint32_t>& changeCount,
                                std::function<QMimeData*()> make) {
    return OnInterfaceThread<uint32_t>(context, [&changeCount, make = std::move(make)] {
        SystemClipboard()->setMimeData(make(), QClipboard::Clipboard);
        return changeCount.load();
    });
}

}  // namespace

QtClipboard::QtClipboard() : context_(std::make_unique<QObject>()) {
    QObject::connect(SystemClipboard(), &QClipboard::changed, context_.get(),
                     [this](QClipboard::Mode mode) {
                         if (mode == QClipboard::Clipboard) {
                             ++changeCount_;
                         }
                     });
}

QtClipboard::~QtClipboard() = default;

uint32_t QtClipboard::ChangeCount() {
    return changeCount_;
}

ClipboardContent QtClipboard::Read(uint64_t maxImagePixelBytes) {
    return OnInterfaceThread<ClipboardContent>(
               context_.get(),
               [maxImagePixelBytes] { return ReadOnInterfaceThread(maxImagePixelBytes); })
        .value_or(ClipboardContent{});
}

std::optional<uint32_t> QtClipboard::WriteText(const std::string& utf8) {
    return Replace(context_.get(), changeCount_, [text = QString::fromStdString(utf8)] {
        auto* mime = new QMimeData;
        mime->setText(text);
        return mime;
    });
}

std::optional<uint32_t> QtClipboard::WriteLocalOnlyText(const std::string& utf8) {
    return Replace(context_.get(), changeCount_, [text = QString::fromStdString(utf8)] {
        auto* mime = new QMimeData;
        mime->setText(text);
        mime->setData(kLocalOnlyFormat, QByteArray("1"));
        return mime;
    });
}

std::optional<uint32_t> QtClipboard::WriteImage(const ClipboardImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.bgra.size() != size_t{image.width} * image.height * 4) {
        return std::nullopt;
    }
    // The copy owns its pixels; the caller's buffer may be gone when the post runs.
    QImage picture =
        QImage(image.bgra.data(), static_cast<int>(image.width), static_cast<int>(image.height),
               static_cast<int>(image.width * 4), QImage::Format_ARGB32)
            .copy();
    return Replace(context_.get(), changeCount_, [picture = std::move(picture)] {
        auto* mime = new QMimeData;
        mime->setImageData(picture);
        return mime;
    });
}

std::optional<uint32_t> QtClipboard::WriteFiles(const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& path : paths) {
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
    return Replace(context_.get(), changeCount_, [urls = std::move(urls)] {
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        return mime;
    });
}

}  // namespace velmor::platform
