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

#include "base/logger.h"

namespace velmor::platform {
namespace {

// Marks what the application copies for the local user alone.
constexpr const char* kLocalOnlyFormat = "application/x-velmor-local-only";

// One read handed to the interface thread, shared with it so a caller that gave up
// waiting leaves nothing dangling. The work runs under the mutex: a caller that timed
// out either sees the result or knows the work will never run.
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

bool CopyTextToSelectionOnInterfaceThread() {
    const QMimeData* mime = SystemClipboard()->mimeData(QClipboard::Clipboard);
    if (mime == nullptr || mime->hasFormat(kLocalOnlyFormat) || !mime->hasText() ||
        mime->text().isEmpty()) {
        return false;
    }
    auto* selection = new QMimeData;
    selection->setText(mime->text());
    SystemClipboard()->setMimeData(selection, QClipboard::Selection);
    return true;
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

}  // namespace

// A write handed to the interface thread. `make` holds the content until the write is
// carried out, replaced or given up, whichever comes first; the caller waits for `ended`.
struct QtClipboard::WaitingWrite {
    std::function<QMimeData*()> make;
    // Taken by the interface thread: it will land, so its caller waits for its end.
    bool taken = false;
    bool ended = false;
    std::optional<uint32_t> changeCount;
};

// The content waits in the one slot rather than in the posted call, so a write the caller
// gave up holds nothing on an interface thread that does not answer, however many
// follow it. A write the interface thread took is waited for to its end: a write
// reported as failed never lands later.
std::optional<uint32_t> QtClipboard::Replace(std::function<QMimeData*()> make) {
    if (QThread::currentThread() == context_->thread()) {
        {
            MutexLock lock(writeMutex_);
            DropWaitingWrite();
        }
        SystemClipboard()->setMimeData(make(), QClipboard::Clipboard);
        return changeCount_.load();
    }
    auto write = std::make_shared<WaitingWrite>();
    write->make = std::move(make);
    MutexLock lock(writeMutex_);
    DropWaitingWrite();
    waiting_ = write;
    if (!takePosted_) {
        takePosted_ = true;
        QMetaObject::invokeMethod(
            context_.get(), [this] { TakeWaitingWrite(); }, Qt::QueuedConnection);
    }
    writeEnded_.wait_for(lock.Native(), std::chrono::milliseconds(kInterfaceWaitMs),
                         [&] { return write->ended; });
    if (!write->ended && !write->taken) {
        write->make = nullptr;
        waiting_.reset();
        lock.Unlock();
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] The desktop did not take a copy within {} s - it was not applied.",
            kInterfaceWaitMs / 1000);
        return std::nullopt;
    }
    writeEnded_.wait(lock.Native(), [&] { return write->ended; });
    return write->changeCount;
}

void QtClipboard::DropWaitingWrite() {
    if (waiting_) {
        waiting_->make = nullptr;
        waiting_->ended = true;
        waiting_.reset();
        writeEnded_.notify_all();
    }
}

void QtClipboard::TakeWaitingWrite() {
    std::shared_ptr<WaitingWrite> write;
    {
        MutexLock lock(writeMutex_);
        takePosted_ = false;
        write = std::move(waiting_);
        if (!write) {
            return;
        }
        write->taken = true;
    }
    // The change signal arrives during setMimeData, on this same thread, so the count
    // read right after it is the write's own.
    SystemClipboard()->setMimeData(write->make(), QClipboard::Clipboard);
    MutexLock lock(writeMutex_);
    write->make = nullptr;
    write->changeCount = changeCount_.load();
    write->ended = true;
    writeEnded_.notify_all();
}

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

// The text waits as UTF-8, half the size of its UTF-16 form, until the interface thread
// takes it.
std::optional<uint32_t> QtClipboard::WriteText(const std::string& utf8) {
    return Replace([utf8] {
        auto* mime = new QMimeData;
        mime->setText(QString::fromStdString(utf8));
        return mime;
    });
}

std::optional<uint32_t> QtClipboard::WriteLocalOnlyText(const std::string& utf8) {
    return Replace([utf8] {
        auto* mime = new QMimeData;
        mime->setText(QString::fromStdString(utf8));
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
    return Replace([picture = std::move(picture)] {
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
    return Replace([urls = std::move(urls)] {
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        return mime;
    });
}

bool QtClipboard::CopyTextToSelection() {
    return OnInterfaceThread<bool>(context_.get(), CopyTextToSelectionOnInterfaceThread)
        .value_or(false);
}

}  // namespace velmor::platform
