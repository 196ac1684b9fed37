/*
 * Exercises FormSheet, a window-modal sheet built from a FormSheetSpec (heading, explanation,
 * field labels, placeholders, prefills, button titles and an optional check), on an offscreen Qt
 * application. The fixture creates sheets on one main window and stores each completion callback
 * in completion_. A test can therefore see how often the callback ran, its ok and tertiary flags,
 * the typed values, and whether the sheet was still visible at that moment. The tests cover the
 * height derived from the fields and the explanation, every way of ending a sheet, secure echo,
 * prefills and placeholders, long texts that must be neither cut nor overlapped, and a sheet with
 * no fields.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include "app/form_sheets/form_sheet.h"
#include "app/ui/text_drawing.h"
#include "tests/app/qt_fixture.h"

namespace velmor::app {
namespace {

// Snapshot of the latest completion. sheetVisible is read inside the callback, so it shows whether
// the sheet had already closed before it reported.
struct Completion {
    int calls = 0;
    bool ok = false;
    QStringList values;
    bool tertiary = false;
    bool sheetVisible = true;
};

class FormSheetTest : public ::testing::Test {
  protected:
    // A sheet on the window whose completion records into `completion_`.
    FormSheet* MakeSheet(const FormSheetSpec& spec) {
        // The sheet is created with the window as parent, and each test deletes it itself, because
        // the window outlives every case.
        auto* sheet = new FormSheet(spec, &window_);
        sheet->SetOnDone([this, sheet](bool ok, const QStringList& values, bool tertiary) {
            // Builds on the previous count, so a second run of the callback shows up as calls ==
            // 2; tests reset completion_ to {} between cases.
            completion_ = {completion_.calls + 1, ok, values, tertiary, sheet->isVisible()};
        });
        return sheet;
    }

    // Finds a button by its exact text, or returns nullptr when no button has that title, which is
    // how a test checks that a button is absent.
    static QPushButton* Button(FormSheet& sheet, const QString& title) {
        for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
            if (button->text() == title) {
                return button;
            }
        }
        return nullptr;
    }

    // Has two fields, an explanation and a third title, so every kind of button and field exists.
    static FormSheetSpec TwoFields() {
        FormSheetSpec spec;
        spec.heading = QStringLiteral("Add device");
        spec.explain = QStringLiteral("Type the ID and a name.");
        spec.labels = {QStringLiteral("DEVICE ID"), QStringLiteral("NAME")};
        spec.okTitle = QStringLiteral("Save");
        spec.tertiaryTitle = QStringLiteral("Remove password");
        return spec;
    }

    // Members are constructed in declaration order, so the application object exists before the
    // main window is made.
    test::OffscreenApplication application_;
    QMainWindow window_;
    Completion completion_;
};

TEST_F(FormSheetTest, HeightFollowsTheFieldsAndTheExplanation) {
    struct Case {
        int labels;
        bool explain;
        int height;
    };
    // Worked numbers: no fields and no explanation give 128, each field adds 58 (128+2·58=244),
    // and the explanation adds 34 (244+34=278, 128+58+34=220).
    for (const Case c :
         {Case{2, true, 278}, Case{2, false, 244}, Case{0, false, 128}, Case{1, true, 220}}) {
        FormSheetSpec spec;
        spec.heading = QStringLiteral("Heading");
        spec.explain = c.explain ? QStringLiteral("Why") : QString();
        for (int i = 0; i < c.labels; ++i) {
            spec.labels.append(QStringLiteral("Label %1").arg(i));
        }
        FormSheet sheet(spec, &window_);
        // The width is kWidth in every case; only the height varies.
        EXPECT_EQ(sheet.size(), QSize(FormSheet::kWidth, c.height)) << c.labels << " " << c.explain;
        EXPECT_EQ(sheet.findChildren<QLineEdit*>().size(), c.labels);
    }
}

// However the sheet ends, the completion runs once, after the sheet has closed, with
// every typed text; only OK and the third button count as ok.
TEST_F(FormSheetTest, EveryWayOfEndingReportsOnceWithTheTypedTexts) {
    struct Case {
        const char* how;
        std::function<void(FormSheet&)> end;
        bool ok;
        bool tertiary;
    };
    // Return behaves like OK and Escape like Cancel; the third button reports ok together with
    // tertiary.
    const Case cases[] = {
        {"OK", [](FormSheet& s) { Button(s, "Save")->click(); }, true, false},
        {"Cancel", [](FormSheet& s) { Button(s, "Cancel")->click(); }, false, false},
        {"third", [](FormSheet& s) { Button(s, "Remove password")->click(); }, true, true},
        {"Return", [](FormSheet& s) { QTest::keyClick(s.focusWidget(), Qt::Key_Return); }, true,
         false},
        {"Escape", [](FormSheet& s) { QTest::keyClick(s.focusWidget(), Qt::Key_Escape); }, false,
         false},
    };
    window_.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Cleared so that calls counts only this case's completions.
        completion_ = {};
        FormSheet* sheet = MakeSheet(TwoFields());
        sheet->Present();
        ASSERT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        const auto fields = sheet->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        // Present gives the first field the focus.
        EXPECT_EQ(sheet->focusWidget(), fields[0]);
        QTest::keyClicks(fields[0], "123 456 789");
        QTest::keyClicks(fields[1], "Office <b>PC</b>");
        // Focus goes back to the first field so Return and Escape are delivered to a field and not
        // to a button.
        fields[0]->setFocus();
        c.end(*sheet);
        EXPECT_EQ(completion_.calls, 1);
        EXPECT_EQ(completion_.ok, c.ok);
        EXPECT_EQ(completion_.tertiary, c.tertiary);
        EXPECT_EQ(completion_.values, QStringList({"123 456 789", "Office <b>PC</b>"}));
        EXPECT_FALSE(completion_.sheetVisible);
        // A second press after the end reports nothing more.
        sheet->reject();
        // Rejecting after the sheet has ended must not run the completion again.
        EXPECT_EQ(completion_.calls, 1);
        delete sheet;
    }
}

TEST_F(FormSheetTest, SecureFieldsHideTheTextButReportItPlain) {
    FormSheetSpec spec;
    spec.heading = QStringLiteral("Set unattended password");
    spec.labels = {QStringLiteral("PASSWORD"), QStringLiteral("REPEAT")};
    // secure makes every field echo as a password.
    spec.secure = true;
    spec.okTitle = QStringLiteral("Set");
    FormSheet* sheet = MakeSheet(spec);
    const auto fields = sheet->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    for (QLineEdit* field : fields) {
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, "s3cret!");
    }
    // Values returns the plain typed text even though it is hidden on screen.
    EXPECT_EQ(sheet->Values(), QStringList({"s3cret!", "s3cret!"}));
    EXPECT_EQ(Button(*sheet, "Remove password"), nullptr);  // no third title, no button
    delete sheet;
}

TEST_F(FormSheetTest, PrefillsAndPlaceholdersAndPlainLabels) {
    FormSheetSpec spec;
    spec.heading = QStringLiteral("Rename");
    spec.labels = {QStringLiteral("<i>NAME</i>"), QStringLiteral("NOTE"), QStringLiteral("TAG")};
    // The placeholder and prefill lists are shorter than the label list; fields without an entry
    // stay empty, and an empty prefill leaves its field blank.
    spec.placeholders = {QStringLiteral("Office PC"), QStringLiteral("optional")};
    spec.prefills = {QString(), QStringLiteral("kept")};
    spec.okTitle = QStringLiteral("OK");
    FormSheet sheet(spec, &window_);
    const auto fields = sheet.findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0]->text(), "");
    EXPECT_EQ(fields[0]->placeholderText(), "Office PC");
    EXPECT_EQ(fields[1]->text(), "kept");
    EXPECT_EQ(fields[2]->placeholderText(), "");
    EXPECT_EQ(fields[2]->text(), "");
    const auto labels = sheet.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 3);
    // Labels use plain text, so markup in a label shows literally.
    EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(labels[0]->text(), "<i>NAME</i>");
}

// A heading too long for one line and a problem too long for its caption's line show
// whole: the heading wraps, the problem goes under its caption, and what is below moves
// down instead of being drawn over.
TEST_F(FormSheetTest, LongHeadingsAndProblemsShowWholeOverNothing) {
    QStringList cut;
    // The witness records every text that was drawn without fitting; the list must stay empty
    // after rendering.
    ui::SetTextFitWitness([&cut](const QString& text, const ui::Rect&, bool whole) {
        if (!whole)
            cut << text;
    });
    FormSheetSpec spec;
    spec.heading = QStringLiteral("Change, reset or remove the unattended password");
    spec.explain = QStringLiteral(
        "Type a new password for THIS computer, or reset/remove it. Without a password a "
        "caller needs the access code shown here.");
    spec.labels = {QStringLiteral("DEVICE ID"), QStringLiteral("NAME")};
    spec.okTitle = QStringLiteral("Save");
    spec.tertiaryTitle = QStringLiteral("Reset / Remove password");
    const QString problemText =
        QStringLiteral("IPv6 addresses are not supported: type an IPv4 address or a 9-digit ID.");
    // The check always reports this problem on field 0, so Save leaves the sheet open and shows
    // the problem label.
    spec.check = [&](const QStringList&) { return FormProblem{0, problemText}; };
    window_.show();
    FormSheet* sheet = MakeSheet(spec);
    sheet->Present();
    // Rendering runs the drawing code, which lets the witness see every text on the sheet.
    QImage image(sheet->size(), QImage::Format_ARGB32);
    sheet->render(&image);
    EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
    // The title must take at most half the sheet width.
    EXPECT_LE(QFontMetrics(QGuiApplication::font()).horizontalAdvance(sheet->windowTitle()),
              FormSheet::kWidth / 2)
        << "a title bar would cut " << sheet->windowTitle().toStdString();

    Button(*sheet, "Save")->click();
    const auto* problem = sheet->findChild<QLabel*>("problem");
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    const QRect at = problem->geometry();
    EXPECT_TRUE(sheet->rect().contains(at));
    const QFontMetrics metrics(problem->font());
    // Measures with the same wrapping the label uses, so height and width are compared like for
    // like.
    const int flags = problem->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine;
    EXPECT_LE(metrics.boundingRect(QRect(0, 0, at.width(), 10000), flags, problemText).height(),
              at.height());
    EXPECT_LE(metrics.boundingRect(QRect(0, 0, at.width(), 10000), flags, problemText).width(),
              at.width());
    // Over no other text and no control: a caption is covered only beyond its text.
    for (const QWidget* other :
         sheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other == problem || !other->isVisible())
            continue;
        QRect taken = other->geometry();
        if (const auto* label = qobject_cast<const QLabel*>(other))
            taken.setWidth(QFontMetrics(label->font()).horizontalAdvance(label->text()));
        EXPECT_FALSE(taken.intersects(at)) << other->metaObject()->className() << " under it";
    }
    const auto fields = sheet->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    // The problem sits above the first field, which is moved down to make room.
    EXPECT_LE(at.bottom(), fields[0]->geometry().top());
    // Clears the witness so later tests are not recorded.
    ui::SetTextFitWitness(nullptr);
    sheet->reject();
    delete sheet;
}

// With no labels there are no fields, and OK reports ok with an empty list.
TEST_F(FormSheetTest, ASheetWithoutFieldsReportsAnEmptyList) {
    FormSheetSpec spec;
    spec.heading = QStringLiteral("Confirm");
    spec.okTitle = QStringLiteral("OK");
    FormSheet* sheet = MakeSheet(spec);
    sheet->Present();
    Button(*sheet, "OK")->click();
    EXPECT_EQ(completion_.calls, 1);
    EXPECT_TRUE(completion_.ok);
    EXPECT_TRUE(completion_.values.isEmpty());
    delete sheet;
}

}  // namespace
}  // namespace velmor::app
