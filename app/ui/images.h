#pragma once

#include <QImage>
#include <QStringList>

namespace velmor::ui {

// The interface's images, each loaded once on first use and kept for the process's
// life; a null image when it is not installed.

// The application icon's artwork (":/velmor/images/brand_logo.png").
const QImage& LoadBrandLogo();
// The small mark of the tab strip (":/velmor/images/brand_mark.png").
const QImage& LoadBrandMark();
// The decorative watermark: the first of "lemon_hero_branch.png", "citrus-hero.jpg"
// and "citrus-dark.jpg" under ":/velmor/images/" that loads.
const QImage& LoadCitrusDark();

// The first of `paths` that loads as an image; null when none does.
QImage FirstLoadableImage(const QStringList& paths);

}  // namespace velmor::ui
