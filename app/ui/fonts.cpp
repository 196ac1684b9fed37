#include "app/ui/fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include "foundation/logger.h"

namespace velmor::ui {
namespace {

struct RoleFont {
    double size;
    QFont::Weight weight;
};

constexpr RoleFont kRoleFonts[] = {
    {17.5, QFont::Bold},   {14, QFont::Normal}, {13, QFont::Normal}, {13, QFont::Medium},
    {11.5, QFont::Normal}, {11, QFont::Normal}, {20, QFont::Bold},   {12, QFont::Normal},
    {12, QFont::Normal},   {12, QFont::Medium},
};

struct PoppinsFaces {
    bool regular = false;
    bool bold = false;
};

bool HasPoppinsStyle(const QString& style) {
    return QFontDatabase::styles(QStringLiteral("Poppins")).contains(style);
}

// Registers the embedded faces for this process, once. Either may be missing; the
// desktop's own Poppins counts as well.
PoppinsFaces RegisterPoppins() {
    for (const char* file :
         {":/velmor/fonts/Poppins-Regular.ttf", ":/velmor/fonts/Poppins-Bold.ttf"}) {
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
    PoppinsFaces faces{HasPoppinsStyle(QStringLiteral("Regular")),
                       HasPoppinsStyle(QStringLiteral("Bold"))};
    if (!faces.regular) {
        common::Logger::GetCoreLogger()->warn(
            "[UI] Poppins font not available; drawing text with DejaVu Sans.");
    }
    return faces;
}

QFont FontOf(const QString& family, double size, QFont::Weight weight) {
    QFont font(family);
    font.setPointSizeF(QtPointSize(size));
    font.setWeight(weight);
    return font;
}

}  // namespace

QFont PoppinsFont(double size, QFont::Weight weight) {
    static const PoppinsFaces faces = RegisterPoppins();
    const QString poppins = QStringLiteral("Poppins");
    if (weight >= QFont::Bold && faces.bold) {
        return FontOf(poppins, size, QFont::Bold);
    }
    if (faces.regular) {
        return FontOf(poppins, size, QFont::Normal);
    }
    return FontOf(QStringLiteral("DejaVu Sans"), size, weight);
}

QFont Fnt(FontRole role) {
    const int index = static_cast<int>(role);
    if (role == FontRole::kMono) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(QtPointSize(12));
        mono.setWeight(QFont::Normal);
        return mono;
    }
    const RoleFont spec = index >= 0 && index < static_cast<int>(std::size(kRoleFonts))
                              ? kRoleFonts[index]
                              : kRoleFonts[static_cast<int>(FontRole::kBody)];
    return PoppinsFont(spec.size, spec.weight);
}

}  // namespace velmor::ui
