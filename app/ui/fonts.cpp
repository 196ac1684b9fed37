/*
 * Turns interface text roles into QFonts. A role looks up its size and weight in a table, and
 * PoppinsFont picks a Poppins face or falls back to DejaVu Sans. The embedded faces are registered
 * on the first font request of each application object, and the result is stored as a property on
 * that object, so later requests skip registration.
 */
#include "app/ui/fonts.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QStringList>
#include <QVariant>

#include "base/logger.h"

namespace velmor::ui {
namespace {

struct RoleFont {
    double size;
    QFont::Weight weight;
};

// The table is indexed by FontRole's value, so its order must follow the enum. Fnt returns for
// kMono before reading the table.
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

// Registers the embedded faces. Either may be missing; the desktop's own Poppins counts
// as well.
PoppinsFaces RegisterPoppins() {
    for (const char* file :
         {":/velmor/fonts/Poppins-Regular.ttf", ":/velmor/fonts/Poppins-Bold.ttf"}) {
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
    // Both checks read the font database after registration, so a desktop Poppins style counts
    // even if its embedded file did not load.
    PoppinsFaces faces{HasPoppinsStyle(QStringLiteral("Regular")),
                       HasPoppinsStyle(QStringLiteral("Bold"))};
    if (!faces.regular) {
        common::Logger::GetCoreLogger()->warn(
            "[UI] Poppins font not available; drawing text with DejaVu Sans.");
    }
    return faces;
}

// Application fonts belong to the application object, so the faces are registered once
// per application (the tests make several), noted on the object itself.
PoppinsFaces RegisteredPoppins() {
    constexpr const char* kRegistered = "velmorPoppinsFaces";
    QCoreApplication* app = QCoreApplication::instance();
    if (const QVariant had = app->property(kRegistered); had.isValid()) {
        // Bit 1 stands for Regular and bit 2 for Bold: a stored 3 means both faces, 2 means Bold
        // only.
        return PoppinsFaces{(had.toInt() & 1) != 0, (had.toInt() & 2) != 0};
    }
    const PoppinsFaces faces = RegisterPoppins();
    app->setProperty(kRegistered, (faces.regular ? 1 : 0) | (faces.bold ? 2 : 0));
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
    const PoppinsFaces faces = RegisteredPoppins();
    const QString poppins = QStringLiteral("Poppins");
    // Weights under Bold, Medium included, are drawn Regular. A Bold request without the bold face
    // also gets Regular.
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
    // Out-of-range values fall back to the kBody entry, 13 points at normal weight.
    const RoleFont spec = index >= 0 && index < static_cast<int>(std::size(kRoleFonts))
                              ? kRoleFonts[index]
                              : kRoleFonts[static_cast<int>(FontRole::kBody)];
    return PoppinsFont(spec.size, spec.weight);
}

}  // namespace velmor::ui
