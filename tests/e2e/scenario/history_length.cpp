#include "tests/e2e/scenario/history_length.h"

#include "tests/e2e/scenario/small_text.h"

namespace velmor::test {

std::string LengthAsShown(int seconds) {
    return seconds < 60 ? std::to_string(seconds) + " s" : std::to_string(seconds / 60) + " min";
}

std::string ReadHistoryTop(const ScenarioMachine& machine, const ScreenRect& content,
                           const std::string& shown) {
    // The right half of the page's top holds the first row's length beside its edit button
    // and, above it, the header's buttons. Each piece of text there is read glyph by glyph:
    // the length's number for digits, its unit for letters.
    const ScreenRect top{content.x + content.width / 2, content.y, content.width / 2,
                         content.height / 4};
    std::string read;
    for (const ScreenRect& piece : TextPieces(machine, top)) {
        const std::string text = ReadByGlyph(machine, piece, {"0123456789", "smin"});
        read += text + '\n';
        if (text == shown) {
            break;
        }
    }
    return read;
}

bool HoldsLine(const std::string& read, const std::string& shown) {
    return ('\n' + read).find('\n' + shown + '\n') != std::string::npos;
}

}  // namespace velmor::test
