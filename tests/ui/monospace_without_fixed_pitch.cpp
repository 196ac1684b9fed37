#include <gtest/gtest.h>

#include <fstream>

#include <QFontInfo>

#include "tests/support/temp_dir.h"
#include "tests/ui/mono_font_checks.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::ui {
namespace {

// The fonts of fonts-dejavu-core, which every machine that runs the tests has.
constexpr const char* kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";

// A fontconfig of its own for this program: DejaVu's fonts alone, "monospace" meaning
// DejaVu Sans Mono, which is scanned (into a cache of its own) without its spacing, as
// fontconfig scans Noto Sans Mono. That is the desktop of a machine with fonts-noto-mono,
// reproduced with a font every machine has.
std::string MonospaceWithoutSpacing(const velmor::test::TempDir& dir) {
    return std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n") +
           "<fontconfig>\n  <dir>" + kDejaVuFolder + "</dir>\n  <cachedir>" +
           (dir / "cache").string() +
           "</cachedir>\n"
           "  <match target=\"scan\">\n"
           "    <test name=\"family\"><string>DejaVu Sans Mono</string></test>\n"
           "    <edit name=\"spacing\" mode=\"delete\"/>\n"
           "  </match>\n"
           "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family>"
           "</prefer></alias>\n"
           "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family>"
           "</prefer></alias>\n"
           "</fontconfig>\n";
}

// Fontconfig reads its configuration once per process, before the application's first
// font: this program holds this one test alone.
TEST(MonospaceWithoutFixedPitchTest, TheMonoRoleStillDrawsEveryCharacterInStep) {
    velmor::test::TempDir dir;
    std::ofstream(dir / "fonts.conf") << MonospaceWithoutSpacing(dir);
    velmor::test::ScopedEnv config("FONTCONFIG_FILE", (dir / "fonts.conf").c_str());
    test::EnsureApplication();

    const QFontInfo mono(Fnt(FontRole::kMono));
    // The situation this program stands for: Qt calls the desktop's monospace face
    // proportional.
    ASSERT_EQ(mono.family(), "DejaVu Sans Mono");
    ASSERT_FALSE(mono.fixedPitch());

    const QImage device = test::Canvas(1, 1);
    EXPECT_EQ(test::MonoCharactersOutOfStep(&device), "");
    EXPECT_DOUBLE_EQ(test::MonoPixelSize(), 12);
}

}  // namespace
}  // namespace velmor::ui
