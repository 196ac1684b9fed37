#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QWidget>

#include "app/meeting/meeting_room_timer.h"
#include "app/meeting/meeting_room_view.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::app {
namespace {

// Counts its paints: a camera tile only moves when the room is painted again.
class CountedRoom : public MeetingRoomView {
  public:
    using MeetingRoomView::MeetingRoomView;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        MeetingRoomView::paintEvent(event);
        ++paints;
    }
};

// Runs the event loop until `done` holds or 5 seconds passed; whether it holds.
template <typename Done>
bool SpinUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// With nothing else happening (no roster change, no input) the visible room is painted
// again and again, so new camera pictures show; hidden, it is not, and the timer stops.
TEST(MeetingRoomTimer, RedrawsTheRoomOnlyWhileItIsVisible) {
    ui::test::EnsureApplication();
    media::CallService calls;
    QWidget window;
    window.resize(900, 600);
    auto* room = new CountedRoom(calls, &window);
    room->setGeometry(0, 0, 900, 600);
    window.show();
    ASSERT_TRUE(SpinUntil([room] { return room->paints > 0; }));
    MeetingRoomTimer timer(room);

    timer.Sync();
    EXPECT_TRUE(timer.Running());
    const int before = room->paints;
    EXPECT_TRUE(SpinUntil([&] { return room->paints >= before + 3; }))
        << "the room was not redrawn on its own";

    room->hide();
    timer.Sync();
    EXPECT_FALSE(timer.Running());

    room->show();
    timer.Sync();
    EXPECT_TRUE(timer.Running());
    delete room;
    timer.Sync();  // the room is gone: no redraws, no crash
    EXPECT_FALSE(timer.Running());
}

}  // namespace
}  // namespace velmor::app
