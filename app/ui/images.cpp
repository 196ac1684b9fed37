/*
 * Loads each interface image once into a function-local static that all later calls share.
 * FirstLoadableImage tries candidate paths in order.
 */
#include "app/ui/images.h"

namespace velmor::ui {

QImage FirstLoadableImage(const QStringList& paths) {
    for (const QString& path : paths) {
        QImage image(path);
        if (!image.isNull()) {
            return image;
        }
    }
    return {};
}

const QImage& LoadBrandLogo() {
    // Built on the first call only; a failed load is never retried and stays null for the process.
    static const QImage logo(QStringLiteral(":/velmor/images/brand_logo.png"));
    return logo;
}

const QImage& LoadBrandMark() {
    static const QImage mark(QStringLiteral(":/velmor/images/brand_mark.png"));
    return mark;
}

const QImage& LoadCitrusDark() {
    // The list order sets the preference between the watermark files.
    static const QImage watermark = FirstLoadableImage({
        QStringLiteral(":/velmor/images/lemon_hero_branch.png"),
        QStringLiteral(":/velmor/images/citrus-hero.jpg"),
        QStringLiteral(":/velmor/images/citrus-dark.jpg"),
    });
    return watermark;
}

}  // namespace velmor::ui
