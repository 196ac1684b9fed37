/*
 * Wraps the platform clipboard for text. Writes go to its local-only or ordinary write. A read
 * returns text only when it is neither local-only nor empty, together with a 64-bit FNV-1a hash
 * over its UTF-16 units.
 */
#include "app/actions/desktop_clipboard.h"

#include <QString>

namespace velmor::app {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Each unit is fed low byte first, so the hash does not depend on the machine's byte order; for
// example, "A" (0x0041) is hashed as 0x41 then 0x00.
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

void WriteDesktopClipboardText(platform::Clipboard& clipboard, const std::string& utf8,
                               bool localOnly) {
    if (localOnly)
        clipboard.WriteLocalOnlyText(utf8);
    else
        clipboard.WriteText(utf8);
}

bool ReadDesktopClipboardText(platform::Clipboard& clipboard, std::string& utf8, uint64_t& hash) {
    // Text only: a picture of any size is reported by its size, never decoded.
    const platform::ClipboardContent content = clipboard.Read(0);
    // On false, utf8 and hash are left untouched.
    if (content.localOnly || !content.text || content.text->empty())
        return false;
    utf8 = *content.text;
    hash = HashUtf16(QString::fromStdString(utf8));
    return true;
}

}  // namespace velmor::app
