// A small window for the host's screen in the scenario: a text field, a button and a
// line counting the button's clicks, so what the viewer typed and clicked shows on the
// host's screen. Every key event the window gets is also written to the file named by
// the first argument, one line each:
//   press|release <X keycode> <autorepeat 0|1> <text as hex bytes, or ->
// so a test can check the key pairs that arrived, not only the text.
//
// The test screen runs no window manager, which on a real desktop moves the keyboard
// focus to the window a person clicks: the window takes the focus itself when shown
// and on every click into it.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace {

class KeyRecorder : public QObject {
  public:
    KeyRecorder(QWidget& window, QFile& file) : window_(window), out_(&file) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QByteArray text = key->text().toUtf8();
            out_ << (type == QEvent::KeyPress ? "press " : "release ") << key->nativeScanCode()
                 << ' ' << (key->isAutoRepeat() ? 1 : 0) << ' '
                 << (text.isEmpty() ? QByteArray("-") : text.toHex()) << '\n';
            out_.flush();
        } else if (type == QEvent::MouseButtonPress) {
            window_.activateWindow();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget& window_;
    QTextStream out_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    QFile keyLog(QString::fromLocal8Bit(argv[1]));
    if (!keyLog.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return 1;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Scenario text window"));
    QFont font = window.font();
    font.setPointSize(16);
    window.setFont(font);
    window.setStyleSheet(QStringLiteral("QWidget { background: white; color: black; }"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setPlaceholderText(QStringLiteral("Type here"));
    auto* button = new QPushButton(QStringLiteral("Press"), &window);
    auto* clicks = new QLabel(QStringLiteral("Clicks 0"), &window);
    layout->addWidget(field);
    layout->addWidget(button);
    layout->addWidget(clicks);
    int count = 0;
    QObject::connect(button, &QPushButton::clicked, [&count, clicks] {
        clicks->setText(QStringLiteral("Clicks %1").arg(++count));
    });

    window.setGeometry(40, 60, 420, 200);
    window.show();
    window.activateWindow();
    field->setFocus();

    // Key events reach the top-level window once each before Qt hands them on to the
    // focused child (and perhaps its parents), so they are recorded there.
    KeyRecorder recorder(window, keyLog);
    window.windowHandle()->installEventFilter(&recorder);
    return QApplication::exec();
}
