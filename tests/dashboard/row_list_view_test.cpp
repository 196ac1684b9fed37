/*
 * Tests the row list that shows connection history and saved devices. Each test writes real
 * history and address-book files in a temporary home, builds a list from them and drives it with
 * synthetic mouse and key events. It then checks row counts and heights, selection, context menus,
 * the drawn texts and the calls the list reports to a recording owner. The last test checks how
 * LastConnectedText rounds an age into words.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>

#include "app/dashboard/row_drawing.h"
#include "app/dashboard/row_list_view.h"
#include "tests/dashboard/recording_delegate.h"
#include "tests/dashboard/text_recorder.h"
#include "tests/support/temp_home.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::app {
namespace {

using Outcome = ConnectionHistory::Outcome;
using Ending = ConnectionHistory::Ending;

// Flattens a menu into its action texts, with each separator as "--", so a whole menu can be
// compared in one expectation.
QStringList ActionTexts(const QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) {
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    }
    return texts;
}

// Sends one left-button event straight to the widget at a point in its own coordinates. A double
// click is sent as the lone MouseButtonDblClick event, with no press before it.
void Click(QWidget& widget, QPointF at, QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// The lists read the real history and address-book files of a temporary home.
class RowListTest : public ::testing::Test {
  protected:
    // Builds the list on the fixture's own history.
    VelmorRowListView& MakeList(VelmorRowListView::Kind kind, int limit) {
        return MakeList(kind, limit, history_);
    }
    VelmorRowListView& MakeList(VelmorRowListView::Kind kind, int limit,
                                ConnectionHistory& history) {
        scroll_.resize(600, 400);
        auto* list = new VelmorRowListView(kind, limit, {history, book_});
        list->SetOwner(&owner_);
        // setWidget makes the list a child of the scroll area, which then owns it. A later
        // MakeList in the same test deletes the list set before it.
        scroll_.setWidget(list);
        return *list;
    }

    // Members are built in declaration order, so the application exists before any widget member
    // below it. The comma expression lets that call sit in a bool initializer.
    bool applicationReady_ = (ui::test::EnsureApplication(), true);
    test::TempHome home_;
    // Declared after home_ because both stores take their paths from it.
    ConnectionHistory history_{home_.AppData() / "connection_history.txt"};
    AddressBook book_{home_.AppData() / "devices.dat"};
    QScrollArea scroll_;
    test::RecordingDelegate owner_;
};

TEST_F(RowListTest, RecentListShowsFiveRowsAndTheFullListEveryEntryReadBackFromDisk) {
    for (int i = 0; i < 12; ++i) {
        history_.Record(std::to_wstring(100000000 + i), Outcome::P2p);
    }
    // A second history object on the same file, so the rows are what was saved to disk rather than
    // what is held in memory.
    ConnectionHistory reread(home_.AppData() / "connection_history.txt");
    VelmorRowListView& recent = MakeList(VelmorRowListView::kHistory, 5, reread);
    recent.Reload();
    EXPECT_EQ(recent.RowCount(), 5);
    // Rows are 54 pixels tall, so five rows make 5 × 54 = 270.
    EXPECT_EQ(recent.height(), 270);
    EXPECT_EQ(recent.TargetAtRow(0), "100000011");  // newest first
    // The rows keep the scroll area's width as the window changes size.
    scroll_.show();
    scroll_.resize(450, 300);
    EXPECT_EQ(recent.width(), scroll_.viewport()->width());
    EXPECT_EQ(recent.height(), 270);
    // A row past the end, or a negative row, has an empty target.
    EXPECT_EQ(recent.TargetAtRow(5), "");
    EXPECT_EQ(recent.TargetAtRow(-1), "");

    VelmorRowListView full(VelmorRowListView::kHistory, 0, {reread, book_});
    full.Reload();
    EXPECT_EQ(full.RowCount(), 12);

    ConnectionHistory empty(home_.AppData() / "none.txt");
    VelmorRowListView nothing(VelmorRowListView::kHistory, 0, {empty, book_});
    nothing.Reload();
    EXPECT_EQ(nothing.RowCount(), 0);
    // A list with no rows still keeps a height of 1 pixel.
    EXPECT_EQ(nothing.height(), 1);
}

// The selection names a device, not a position: a reload that moves the device keeps
// it selected, and a click below the rows clears it.
TEST_F(RowListTest, SelectionFollowsItsTargetAcrossAReorder) {
    history_.Record(L"111111111", Outcome::Lan);
    history_.Record(L"222222222", Outcome::Relay);
    history_.Record(L"333333333", Outcome::Failed);
    VelmorRowListView& list = MakeList(VelmorRowListView::kHistory, 0);
    list.Reload();
    ASSERT_EQ(list.TargetAtRow(1), "222222222");
    // y = 74 falls in row 1, which spans 54 to 108.
    Click(list, {100, 54 + 20});
    EXPECT_EQ(list.SelectedRow(), 1);

    // The new entry goes first, so 222222222 moves from row 1 to row 2.
    history_.Record(L"444444444", Outcome::Lan);  // new entry first: every row moves down
    list.Reload();
    EXPECT_EQ(list.SelectedTarget(), "222222222");
    EXPECT_EQ(list.SelectedRow(), 2);

    // y = 226 is past the fourth row, which ends at 216.
    Click(list, {100, 54 * 4 + 10});  // below the last row
    EXPECT_EQ(list.SelectedRow(), -1);
    // The only call is the first click's. Keeping the selection across the reload and clearing it
    // below the rows report nothing.
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"SelectTarget(222222222)"}));
}

TEST_F(RowListTest, ClicksReportTheTargetForSelectEditAndConnect) {
    book_.Save("555666777", "Lab & Office", "rack 2");
    book_.Save("10.0.0.9", "", "");
    VelmorRowListView& devices = MakeList(VelmorRowListView::kDevices, 0);
    devices.Reload();
    ASSERT_EQ(devices.RowCount(), 2);
    const std::string first = devices.TargetAtRow(0);
    // The point 27 pixels in from the right edge, on the first row, hits the pencil box. It
    // reports EditAlias alone, with no SelectTarget.
    Click(devices, {devices.width() - 27.0, 21});  // the pencil box
    Click(devices, {80, 20});
    // A double click reports a SelectTarget and then a Connect. A devices row connects with 1 as
    // the second argument, while a history row (see the meeting test) uses 0.
    Click(devices, {80, 20}, QEvent::MouseButtonDblClick);
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{
                                "EditAlias(" + first + ")", "SelectTarget(" + first + ")",
                                "SelectTarget(" + first + ")", "Connect(" + first + ",1)"}));
}

TEST_F(RowListTest, ContextMenusCarryTheirLabelsAndActOnTheTarget) {
    book_.Save("555666777", "Lab & Office", "");
    history_.Record(L"555666777", Outcome::Lan);
    history_.Record(L"123123123", Outcome::Lan);
    // An alias equal to its target counts as no name: the menu offers to set one rather than to
    // rename.
    book_.Save("123123123", "123123123", "");  // alias equal to the target

    VelmorRowListView& recent = MakeList(VelmorRowListView::kHistory, 5);
    recent.Reload();
    ASSERT_EQ(recent.TargetAtRow(0), "123123123");
    const std::unique_ptr<QMenu> plain = recent.MenuForRow(0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(ActionTexts(*plain),
              (QStringList{"Conectează-te", "--", "Setează Nume / Alias...", "Copiază ID"}));
    const std::unique_ptr<QMenu> named = recent.MenuForRow(1);
    EXPECT_EQ(ActionTexts(*named), (QStringList{"Conectează-te", "--",
                                                "Redenumește \"Lab && Office\"...", "Copiază ID"}));
    // A row out of range gets no menu.
    EXPECT_EQ(recent.MenuForRow(7), nullptr);

    VelmorRowListView devices(VelmorRowListView::kDevices, 0, {history_, book_});
    devices.SetOwner(&owner_);
    devices.Reload();
    // The test does not depend on the order in which the address book lists its two devices.
    const int row = devices.TargetAtRow(0) == "555666777" ? 0 : 1;
    const std::unique_ptr<QMenu> menu = devices.MenuForRow(row);
    const QStringList texts = ActionTexts(*menu);
    ASSERT_EQ(texts, (QStringList{"Conectează-te", "--", "Redenumește \"Lab && Office\"...",
                                  "Copiază ID", "--", "Șterge din agendă"}));
    owner_.calls.clear();
    // The menu's actions still act on the target they were built for after the rows are rebuilt.
    devices.Reload();  // a reload between opening and choosing does not change the target
    // Indices 1 and 4 are separators. Copy ID reports no call and shows only on the clipboard.
    for (int i : {0, 2, 3, 5}) {
        menu->actions()[i]->trigger();
    }
    EXPECT_EQ(owner_.calls,
              (std::vector<std::string>{"Connect(555666777,1)", "EditAlias(555666777)",
                                        "RemoveDevice(555666777)"}));
    // The clipboard gets the bare digits, unlike the spaced groups the row draws.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "555666777");  // not grouped
}

TEST_F(RowListTest, RowsDrawTheirTextsAsPlainText) {
    const ConnectionHistory::RowKey row = history_.Record(L"987654321", Outcome::Relay);
    // 75 seconds is drawn as "1 min", rounded down.
    history_.RecordDuration(row, 75);
    book_.Save("987654321", "<b>Front desk</b>", "");
    VelmorRowListView& list = MakeList(VelmorRowListView::kHistory, 0);
    list.Reload();
    test::TextRecorder recorder(600, 60);
    list.render(&recorder);
    // The markup in the alias is drawn as literal text, not rendered.
    EXPECT_TRUE(recorder.Says("<b>Front desk</b>")) << recorder.All().toStdString();
    EXPECT_TRUE(recorder.Says("987 654 321  ·   RELAY")) << recorder.All().toStdString();
    EXPECT_TRUE(recorder.Says("1 min")) << recorder.All().toStdString();
}

// A session that was lost, or that the host ended, says so beside its outcome; one that
// ended normally reads as before.
TEST_F(RowListTest, HistoryRowsSayHowASessionEnded) {
    const struct {
        Ending ending;
        const char* says;
    } cases[] = {
        {Ending::Lost, "RELAY  ·  connection lost  ·  "},
        {Ending::Ended, "RELAY  ·  ended by the host  ·  "},
        {Ending::Normal, "RELAY  ·  2"},
    };
    for (const auto& c : cases) {
        // Clearing leaves each case with exactly one row.
        history_.Clear();
        const ConnectionHistory::RowKey row = history_.Record(L"987654321", Outcome::Relay);
        history_.RecordDuration(row, 75, c.ending);
        VelmorRowListView& list = MakeList(VelmorRowListView::kHistory, 0);
        list.Reload();
        test::TextRecorder recorder(600, 60);
        list.render(&recorder);
        EXPECT_TRUE(recorder.Says(c.says)) << recorder.All().toStdString();
    }
}

// A meeting's row says so, and every way of connecting from it (a double click, Return,
// the menu's first item) leads back into the meeting; the remote control's row beside it
// still dials its target.
TEST_F(RowListTest, AMeetingsRowSaysSoAndLeadsBackIntoTheMeeting) {
    history_.Record(L"555666777", Outcome::Lan);
    history_.Record(L"987654321", Outcome::Relay, ConnectionHistory::Purpose::Meeting);
    VelmorRowListView& list = MakeList(VelmorRowListView::kHistory, 0);
    list.Reload();
    ASSERT_EQ(list.TargetAtRow(0), "987654321");

    test::TextRecorder recorder(600, 120);
    list.render(&recorder);
    // Recorded runs are joined without separators, so "MEETING" follows the target directly.
    EXPECT_TRUE(recorder.Says("987 654 321MEETING  ·  RELAY  ·  ")) << recorder.All().toStdString();
    EXPECT_TRUE(recorder.Says("555 666 777LAN  ·  ")) << recorder.All().toStdString();

    // Double-clicks both rows, then uses the menu's first item and Return on the meeting row. Each
    // of the four actions reports a SelectTarget before its connect. Return acts on row 0 even
    // though the last double click was on row 1.
    Click(list, {80, 20}, QEvent::MouseButtonDblClick);
    Click(list, {80, 54 + 20}, QEvent::MouseButtonDblClick);
    const std::unique_ptr<QMenu> menu = list.MenuForRow(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ActionTexts(*menu).value(0), "Rejoin the meeting");
    menu->actions()[0]->trigger();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&list, &enter);
    EXPECT_EQ(owner_.calls,
              (std::vector<std::string>{"SelectTarget(987654321)", "RejoinMeeting(987654321)",
                                        "SelectTarget(555666777)", "Connect(555666777,0)",
                                        "SelectTarget(987654321)", "RejoinMeeting(987654321)",
                                        "SelectTarget(987654321)", "RejoinMeeting(987654321)"}));
}

TEST(LastConnectedTextTest, AgesRoundDownToTheirUnit) {
    // A fixed "now" keeps every case exact. The cases cover 0 as never, a time in the future as
    // just now, and both sides of each minute, hour and day boundary.
    const uint64_t now = 1'800'000'000;
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "never connected"},    {now + 30, "just now"},     {now - 59, "just now"},
        {now - 60, "1 min ago"},   {now - 3599, "59 min ago"}, {now - 3600, "1 h ago"},
        {now - 86399, "23 h ago"}, {now - 86400, "1 d ago"},   {now - 10 * 86400 - 5, "10 d ago"},
    };
    for (const auto& [then, text] : cases) {
        EXPECT_EQ(ui::LastConnectedText(then, now), QString::fromUtf8(text)) << then;
    }
}

}  // namespace
}  // namespace velmor::app
