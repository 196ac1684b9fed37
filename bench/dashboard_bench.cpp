// Drawing the whole dashboard, and redrawing it when the pointer moves from one control
// to another, at the default and a full-HD window in both themes.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include "app/dashboard/root_view.h"
#include "app/ui/theme.h"
#include "tests/dashboard/data_folder_stores.h"
#include "tests/support/temp_home.h"
#include "viewer/viewer_session_registry.h"

namespace {

using velmor::app::VelmorRootView;

// Returns one QApplication for the whole process, built on the first call. argc and argv are
// static because QApplication keeps them for its whole life. setenv with overwrite 0 picks the
// offscreen platform only when the environment names none, so the bench runs without a display.
QApplication& Application() {
    static int argc = 1;
    static char name[] = "dashboard-bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication application(argc, argv);
    return application;
}

// A dashboard with a full recent list, as after a day of use.
struct Dashboard {
    // The body runs after every member is built, so the history, device id and size go to a view
    // that already exists. Relayout comes last so the layout sees all of them.
    explicit Dashboard(int width, int height, bool dark)
        : image(width, height, QImage::Format_ARGB32_Premultiplied) {
        velmor::ui::SetMode(dark ? velmor::ui::ThemeMode::kDark : velmor::ui::ThemeMode::kLight);
        // Twenty entries with ids 200000000 to 200000019, each recorded as a P2p outcome.
        for (int i = 0; i < 20; ++i) {
            stores.history.Record(std::to_wstring(200000000 + i),
                                  velmor::ConnectionHistory::Outcome::P2p);
        }
        view.Model().deviceId = "123456789";
        view.resize(width, height);
        view.Relayout();
    }
    // Declared first so the QApplication exists before the view widget below is built. Members are
    // built in declaration order, so moving this line would build the widget without an
    // application.
    QApplication& application = Application();
    velmor::test::TempHome home;
    velmor::test::DataFolderStores stores;
    velmor::ViewerSessionRegistry sessions;
    VelmorRootView view{sessions, stores.Stores()};
    QImage image;
};

// Sends a buttonless mouse move straight to the view with sendEvent, which is synchronous. The
// global position is mapped from the view-local point.
void Hover(VelmorRootView& view, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
}

// Args are width, height and the dark flag. Each iteration renders the whole view into the same
// image, and DoNotOptimize on its bits keeps the render from being dropped.
void BM_FullRedraw(benchmark::State& state) {
    Dashboard d(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                state.range(2) != 0);
    for (auto _ : state) {
        d.view.render(&d.image);
        benchmark::DoNotOptimize(d.image.constBits());
    }
}

void BM_HoverRedraw(benchmark::State& state) {
    Dashboard d(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                state.range(2) != 0);
    const velmor::ui::DashboardLayout layout = d.view.ComputedLayout();
    // Centre of the connect button, for example left 100 and right 300 give x 200.
    const QPointF connect((layout.connectButton.left + layout.connectButton.right) / 2,
                          (layout.connectButton.top + layout.connectButton.bottom) / 2);
    // A fixed point away from the button. Alternating the two points makes the hovered control
    // change on every iteration.
    const QPointF menuRow(120, 116);
    bool onConnect = false;
    for (auto _ : state) {
        onConnect = !onConnect;
        Hover(d.view, onConnect ? connect : menuRow);
        d.view.render(&d.image);
        benchmark::DoNotOptimize(d.image.constBits());
    }
}

// Width, height, dark (1) or light (0).
void Sizes(benchmark::internal::Benchmark* b) {
    // Four runs per benchmark: dark at 1080x720 and at 1920x1080, then light at both sizes.
    for (int dark : {1, 0}) {
        b->Args({1080, 720, dark});
        b->Args({1920, 1080, dark});
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FullRedraw)->Apply(Sizes);
BENCHMARK(BM_HoverRedraw)->Apply(Sizes);

}  // namespace
