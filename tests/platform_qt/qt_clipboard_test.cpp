#include "platform/qt/qt_clipboard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/hang_bounded_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace velmor::platform {
namespace {

using test::WaitUntil;
using namespace std::chrono_literals;

// Runs the shell command and returns what it printed; the command bounds its own time.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, got);
    }
    pclose(pipe);
    return out;
}

// A Qt application on a private X server, its clipboard served by the xcb platform, with
// the test's work on a thread of its own while this thread runs the Qt event loop, as
// the interface thread of the application does.
class QtClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOR_SKIP_UNLESS(xvfb_.Started(), "Xvfb could not start");
        VELMOR_SKIP_UNLESS(std::system("command -v xclip >/dev/null") == 0, "xclip is missing");
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        clipboard_ = std::make_unique<QtClipboard>();
    }
    void TearDown() override {
        clipboard_.reset();
        app_.reset();
    }

    // Runs `work` on a worker thread while pumping Qt events here; false when it did not
    // finish in time.
    bool OffTheInterfaceThread(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        const bool finished = done;
        // The worker's own waits are bounded, so it ends even when time ran out here.
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        worker.join();
        return finished;
    }

    test::XvfbServer xvfb_;
    test::ScopedEnv platform_{"QT_QPA_PLATFORM", "xcb"};
    int argc_ = 1;
    char name_[16] = "velmor-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
    std::unique_ptr<QtClipboard> clipboard_;
};

TEST_F(QtClipboardTest, ExchangesTextWithAnotherXClientBothWays) {
    const std::string fromXclip = "from xclip: ünïcödé ✓";
    const std::string fromUs = "from Velmor: déjà vu ✓";
    ASSERT_TRUE(OffTheInterfaceThread([&] {
        const uint32_t before = clipboard_->ChangeCount();
        ASSERT_EQ(std::system(("printf '%s' '" + fromXclip + "' | " +
                               test::KilledAtHangLimit("xclip -selection clipboard -i"))
                                  .c_str()),
                  0);
        ASSERT_TRUE(WaitUntil([&] { return clipboard_->ChangeCount() != before; }))
            << "the other client's copy was not noticed";
        EXPECT_EQ(clipboard_->Read(1 << 20).text, fromXclip);

        ASSERT_TRUE(clipboard_->WriteText(fromUs));
        EXPECT_EQ(Output(test::KilledAtHangLimit("xclip -selection clipboard -o")), fromUs);
    }));
}

TEST_F(QtClipboardTest, PicturesFilesAndLocalOnlyTextRoundTrip) {
    test::TempDir files;
    ASSERT_TRUE(OffTheInterfaceThread([&] {
        ClipboardImage picture{3, 2, {}};
        for (uint8_t i = 0; i < 6; ++i) {
            picture.bgra.insert(picture.bgra.end(), {uint8_t(10 * i), uint8_t(20 + i), 200, 255});
        }
        const uint32_t before = clipboard_->ChangeCount();
        ASSERT_TRUE(clipboard_->WriteImage(picture));
        EXPECT_NE(clipboard_->ChangeCount(), before) << "a write counts as a change at once";
        const ClipboardContent image = clipboard_->Read(1 << 20);
        ASSERT_TRUE(image.image);
        EXPECT_EQ(image.image->bgra, picture.bgra);
        const ClipboardContent small = clipboard_->Read(8);
        EXPECT_FALSE(small.image);
        EXPECT_EQ(small.oversizedWidth, 3u);

        const std::vector<std::string> paths{(files / "a b.txt").string(),
                                             (files / "ü.png").string()};
        ASSERT_TRUE(clipboard_->WriteFiles(paths));
        EXPECT_EQ(clipboard_->Read(1 << 20).filePaths, paths);

        ASSERT_TRUE(clipboard_->WriteLocalOnlyText("123 456 789"));
        const ClipboardContent local = clipboard_->Read(1 << 20);
        EXPECT_TRUE(local.localOnly);
        EXPECT_FALSE(local.text);
    }));
}

// The primary selection, which xterm pastes, takes the clipboard's text on request, but
// never the application's local text (a copied access code), nor a picture.
TEST_F(QtClipboardTest, TheSelectionTakesTheClipboardsTextButNeverItsLocalText) {
    const auto selection = [] {
        return Output(test::KilledAtHangLimit("xclip -selection primary -o 2>/dev/null"));
    };
    ASSERT_TRUE(OffTheInterfaceThread([&] {
        ASSERT_TRUE(clipboard_->WriteText("for the terminal ✓"));
        EXPECT_TRUE(clipboard_->CopyTextToSelection());
        EXPECT_EQ(selection(), "for the terminal ✓");

        ASSERT_TRUE(clipboard_->WriteLocalOnlyText("123 456 789"));
        EXPECT_FALSE(clipboard_->CopyTextToSelection());
        ASSERT_TRUE(clipboard_->WriteImage({1, 1, {1, 2, 3, 255}}));
        EXPECT_FALSE(clipboard_->CopyTextToSelection());
        EXPECT_EQ(selection(), "for the terminal ✓");
    }));
}

TEST_F(QtClipboardTest, CallsGiveUpWhenTheInterfaceThreadIsBusy) {
    // Nobody runs the event loop: the posted call waits out its bound and reports failure.
    std::atomic<bool> wrote{true};
    std::thread worker([&] { wrote = clipboard_->WriteText("never taken").has_value(); });
    worker.join();
    EXPECT_FALSE(wrote);
    // Nor does the abandoned write land once the loop runs again.
    QCoreApplication::processEvents();
    EXPECT_NE(clipboard_->Read(1 << 20).text, std::optional<std::string>("never taken"));
}

// While the interface thread does not answer (as when another client holds the X
// server), two writes do not both wait there: the newer takes the older's place, which
// reports failure at once, and the newer lands once the thread answers.
TEST_F(QtClipboardTest, ANewerWriteTakesThePlaceOfOneWaitingForTheInterfaceThread) {
    ASSERT_TRUE(OffTheInterfaceThread([&] {
        std::promise<void> busy;
        std::promise<void> answer;
        QMetaObject::invokeMethod(
            app_.get(),
            [&busy, answered = answer.get_future()] {
                busy.set_value();
                answered.wait_for(test::kHangLimit);
            },
            Qt::QueuedConnection);
        ASSERT_EQ(busy.get_future().wait_for(test::kHangLimit), std::future_status::ready);

        const std::string texts[2] = {"one copy", "another copy"};
        std::optional<uint32_t> written[2];
        std::atomic<int> returned{0};
        std::thread writers[2];
        for (int i = 0; i < 2; ++i) {
            writers[i] = std::thread([&, i] {
                written[i] = clipboard_->WriteText(texts[i]);
                ++returned;
            });
        }
        const bool oneReturnedWhileBusy = WaitUntil([&] { return returned > 0; });
        answer.set_value();
        for (std::thread& writer : writers) {
            writer.join();
        }
        ASSERT_TRUE(oneReturnedWhileBusy);
        ASSERT_NE(written[0].has_value(), written[1].has_value())
            << "exactly one of the two writes lands";
        EXPECT_EQ(clipboard_->Read(1 << 20).text, written[0] ? texts[0] : texts[1]);
    }));
}

}  // namespace
}  // namespace velmor::platform
