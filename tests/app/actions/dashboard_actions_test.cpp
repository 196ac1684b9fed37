/*
 * Tests DashboardActions and MaintenanceActions against a fake dashboard surface. Each test checks
 * what a button or form does to the viewer's sessions and dials, the address book, settings and
 * the host's unattended password, and what the status line, the log and message boxes then say.
 * DashboardActionsTest builds on an accepted session and wires its actions to recorders: copied
 * text, a DialSeen that captures each dial from the dial thread, and an in-memory address book.
 * Full-disk tests mount a small tmpfs and skip when mounting is not allowed.
 */
#include "app/actions/dashboard_actions.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "app/actions/alert_sheet.h"
#include "app/actions/maintenance_actions.h"
#include "foundation/settings.h"
#include "host/host_connections.h"
#include "host/hosted_sessions.h"
#include "host/unattended_password.h"
#include "protocol/session_sender.h"
#include "tests/app/actions/fake_dashboard_surface.h"
#include "tests/app/actions/open_question.h"
#include "tests/app/session/canvas_test_support.h"
#include "tests/support/http_test_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/wait_until.h"
#include "tests/viewer/accepted_session.h"

namespace velmor::app {
namespace {

// A dial as the dial thread saw it.
struct DialSeen {
    // Guards target, dial and ran, which the dial thread writes and the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::string target;
    DialContext dial;
    bool ran = false;

    // Waits at most kHangLimit for a recorded dial; false means none came in time. ran stays true
    // afterwards, so a test expecting a second dial must clear it under the mutex first.
    bool WaitForDial() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, velmor::test::kHangLimit, [this] { return ran; });
    }

    // A dial runner that records its dial here.
    std::function<void(const std::string&, DialContext)> Runner() {
        // The runner captures this, so DialSeen must outlive every action holding it; in the
        // fixture, seen_ is declared before actions_ and is therefore destroyed after it.
        return [this](const std::string& dialled, DialContext context) {
            std::lock_guard lock(mutex);
            target = dialled;
            dial = context;
            ran = true;
            // ran is set under the lock before the notify, so a waiter cannot miss the change.
            changed.notify_all();
        };
    }
};

class DashboardActionsTest : public velmor::test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        test::EnsureOffscreenApplication();
    }

    void TearDown() override {
        // Sessions a test registered are removed by id before the base tears down, so the shared
        // viewer keeps no session from a finished test.
        for (const auto& id : registered_)
            viewer_.Sessions().Remove(id);
        AcceptedSessionTest::TearDown();
    }

    // dialId ties the session to the dial that made it, which is how the cancel test marks the
    // card's own session.
    void Register(const std::shared_ptr<ViewerSession>& session, uint64_t id, uint64_t dialId) {
        session->id = id;
        session->dialId = dialId;
        viewer_.Sessions().Add(session);
        registered_.push_back(id);
    }

    test::OffscreenApplication application_;
    test::FakeDashboardSurface surface_;
    DialSeen seen_;
    std::string copied_;
    bool copiedLocalOnly_ = false;
    std::vector<uint64_t> registered_;
    // Declared before actions_, which is given accessCode_ and addressBook_ at construction;
    // members are built in declaration order, so both exist by then.
    sessionauth::TemporaryAccessCode accessCode_;
    // In memory only: these tests save no device.
    AddressBook addressBook_{std::filesystem::path()};
    // The services here are, in order: the clipboard copy, the call device switches, the dial
    // runner, no form, the access code, the address book and this machine's ID.
    DashboardActions actions_{surface_,
                              viewer_,
                              {[this](const std::string& text, bool localOnly) {
                                   copied_ = text;
                                   copiedLocalOnly_ = localOnly;
                               },
                               [] { return CallDeviceSwitches{}; },
                               seen_.Runner(),
                               {},
                               accessCode_,
                               addressBook_,
                               "987654321"}};
};

TEST_F(DashboardActionsTest, DialsTheExactTextOnItsOwnDial) {
    // An empty dial field is handled (Activate returns true) but starts no dial, and the phase
    // stays 0.
    EXPECT_TRUE(actions_.Activate(kControlConnect));  // empty field
    EXPECT_EQ(surface_.phase, 0);
    surface_.dialField = QStringLiteral("123 456 789");
    actions_.Activate(kControlConnect);
    ASSERT_TRUE(seen_.WaitForDial());
    EXPECT_EQ(seen_.target, "123 456 789");
    EXPECT_EQ(seen_.dial.id, actions_.CardDial().id);
    EXPECT_NE(seen_.dial.id, 0u);
    EXPECT_FALSE(seen_.dial.meeting);
    EXPECT_EQ(surface_.phase, kPhaseFinding);
    EXPECT_EQ(surface_.target, QStringLiteral("123 456 789"));

    // The card's id is kept, and ran is cleared under the mutex so the next WaitForDial waits for
    // a new dial.
    const uint64_t first = seen_.dial.id;
    {
        std::lock_guard lock(seen_.mutex);
        seen_.ran = false;
    }
    // A meeting dial gets a fresh id above the card's.
    const DialContext meeting = actions_.Dial(QStringLiteral("10.0.0.9"), true);
    ASSERT_TRUE(seen_.WaitForDial());
    EXPECT_TRUE(seen_.dial.meeting);
    EXPECT_EQ(seen_.dial.id, meeting.id);
    EXPECT_GT(meeting.id, first);
}

// Disconnect, with no viewer tab of this machine's own, ends every viewer it serves and
// says how many it ended.
TEST_F(DashboardActionsTest, DisconnectEndsEveryServedViewerAndSaysHowMany) {
    HostConnections connections;
    HostedSessions hosted(connections);
    // No clipboard, switches, dial runner or form here. The hosted sessions are passed last, so
    // Disconnect can reach viewers this machine serves.
    DashboardActions actions{
        surface_, viewer_,
        DashboardActions::Services{
            {}, {}, {}, {}, accessCode_, addressBook_, "987654321", nullptr, &hosted}};
    // Each served viewer is one socket pair whose first end is listed, live and shown in hosted;
    // its sender accepts and drops everything.
    struct Viewer {
        velmor::test::SocketPair sockets = velmor::test::SocketPair::Local();
        SessionSender sender{[](std::span<const uint8_t>, int64_t) { return true; }};
        std::optional<HostConnScope> listed;
        std::optional<LiveConnectionScope> live;
        std::optional<HostedSessionScope> shown;
    };
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 3; ++i) {
        auto& v = viewers.emplace_back(std::make_unique<Viewer>());
        v->listed.emplace(connections, v->sockets.First());
        v->live.emplace(connections, v->sockets.First(), v->sender);
        v->shown.emplace(hosted, v->sockets.First(), "Viewer " + std::to_string(i), "10.0.0.9");
    }
    // This machine has no active viewer session of its own, so Disconnect turns to the served
    // viewers.
    viewer_.Sessions().SetActive(nullptr);
    actions.Activate(kControlDisconnect);
    EXPECT_EQ(surface_.status, QStringLiteral("All 3 remote sessions on this machine ended."));
    for (auto& v : viewers) {
        char byte = 0;
        // recv returning 0 means the host's end was shut down or closed.
        EXPECT_EQ(recv(v->sockets.Second(), &byte, 1, 0), 0) << "the viewer's connection ends";
    }
}

// A saved device must be one a dial can reach: the form keeps an ID the dialler would
// refuse, with the reason beside the field. Dialling a saved device does not stamp its
// row as connected; only an accepted session does.
TEST_F(DashboardActionsTest, ASavedDeviceMustBeDiallableAndIsNotStampedByADial) {
    // The form request is captured and never answered; only its check is used.
    std::optional<FormRequest> form;
    DashboardActions::Services services{
        {},
        {},
        seen_.Runner(),
        [&form](const FormRequest& request, FormDone) { form = request; },
        accessCode_,
        addressBook_,
        "987654321"};
    DashboardActions actions{surface_, viewer_, services};
    actions.Activate(kControlAddDevice);
    ASSERT_TRUE(form.has_value());
    // Each case calls the form's own validator with an ID and the name Desk. Field 0, the ID, is
    // where every problem must be shown.
    ASSERT_TRUE(form->check);
    const struct {
        const char* id;
        const char* problem;
    } cases[] = {
        {"12345", "That is not a 9-digit ID or an address."},
        {"1234567890", "That is not a 9-digit ID or an address."},
        {"  ", "A device needs an ID."},
        // Saved only what a dial reaches: addresses are IPv4 and never looked up.
        {"2001:db8::5", "IPv6 addresses are not supported: type an IPv4 address or a 9-digit ID."},
        {"[fe80::1]:9876",
         "IPv6 addresses are not supported: type an IPv4 address or a 9-digit ID."},
        {"printer.lan", "That is not an IPv4 address."},
        {"123 456 789", ""},
        {"10.0.0.5:5900", ""},
        {"localhost", ""},
    };
    for (const auto& c : cases) {
        const FormProblem problem = form->check({QString::fromUtf8(c.id), QStringLiteral("Desk")});
        EXPECT_EQ(problem.text, QString::fromUtf8(c.problem)) << c.id;
        EXPECT_EQ(problem.field, 0) << c.id;
    }

    addressBook_.Save("123 456 789", "Front desk", "");
    actions.DashboardConnectToTarget("123 456 789");
    // Waiting for the dial ensures it has run before the snapshot is read.
    ASSERT_TRUE(seen_.WaitForDial());
    const std::vector<AddressBook::Entry> entries = addressBook_.Snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].lastConnected, 0u);
}

TEST_F(DashboardActionsTest, CancelEndsOnlyTheCardsDial) {
    // The session accepted earlier is the active one while the new dial runs.
    Register(session_, 41, 1000);
    viewer_.Sessions().SetActive(session_);
    // This is the card's dial; the session it makes is registered with this dial's id, beside the
    // earlier session with dial id 1000.
    const DialContext dial = actions_.Dial(QStringLiteral("10.1.1.1"));
    ASSERT_TRUE(seen_.WaitForDial());
    velmor::test::SocketPair other = velmor::test::SocketPair::Local();
    auto dialled = std::make_shared<ViewerSession>();
    // dup gives the session its own descriptor, so closing it leaves the pair's own end to the
    // pair.
    dialled->socket = ::dup(other.First());
    Register(dialled, 42, dial.id);

    actions_.Activate(kControlDismissConnectCard);
    EXPECT_EQ(surface_.phase, 0);
    // Dismissing the card cancels its dial and closes only the session carrying that dial's id.
    EXPECT_TRUE(viewer_.Dials().Cancelled(dial.id));
    EXPECT_FALSE(dialled->SocketOpen());
    EXPECT_TRUE(session_->SocketOpen()) << "the earlier session must stay";
    dialled->CloseSocket();
}

TEST_F(DashboardActionsTest, DisconnectEndsTheActiveSessionOrSaysNothingIsConnected) {
    viewer_.Sessions().SetActive(nullptr);
    actions_.Activate(kControlDisconnect);
    EXPECT_EQ(surface_.status, QStringLiteral("Nothing is connected."));
    viewer_.Sessions().SetActive(session_);
    actions_.Activate(kControlDisconnect);
    EXPECT_EQ(surface_.status, QStringLiteral("Session closed."));
    // After "Session closed.", the host end must read a SessionEnding packet before the socket is
    // found closed.
    const SessionMessage message = ReadAtHost();
    const auto* packet = std::get_if<InputPacket>(&message.header);
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(packet->Is(InputControlCode::SessionEnding));
    EXPECT_EQ(packet->value, 1u);
    EXPECT_FALSE(session_->SocketOpen());
}

TEST_F(DashboardActionsTest, PickedProfileReachesConnectedHosts) {
    // Dial id 0: this session was not made by a dial here.
    Register(session_, 43, 0);
    actions_.OnProfilePicked(2);
    EXPECT_EQ(viewer_.Sessions().ChosenStreamProfile(), 2);
    const SessionMessage message = ReadAtHost();
    const auto* packet = std::get_if<InputPacket>(&message.header);
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(packet->Is(InputControlCode::StreamProfile));
    // The test fixes the flags sent for picked profile 2 at 3.
    EXPECT_EQ(packet->flags, 3u);
}

TEST_F(DashboardActionsTest, CopiedCodeIsMarkedLocalAndBadgesReset) {
    actions_.Activate(kControlCopyAccessCode);
    EXPECT_TRUE(copiedLocalOnly_);
    // The access code copied is six characters and is marked local only; the ID below is not.
    EXPECT_EQ(copied_.size(), 6u);
    EXPECT_TRUE(surface_.copiedCode);
    EXPECT_EQ(surface_.status, QStringLiteral("Access code copied to the clipboard."));
    actions_.Activate(kControlCopyId);
    EXPECT_EQ(copied_, "987654321");
    EXPECT_FALSE(copiedLocalOnly_);
    EXPECT_TRUE(surface_.copiedId);
    // Bounded wait for the 1.5 s badge reset.
    const auto deadline = std::chrono::steady_clock::now() + velmor::test::kHangLimit;
    while ((surface_.copiedCode || surface_.copiedId) &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(surface_.copiedCode);
    EXPECT_FALSE(surface_.copiedId);
    // Activate returns false for ids it does not handle, such as 1 and 48.
    EXPECT_FALSE(actions_.Activate(1));
    EXPECT_FALSE(actions_.Activate(48));
}

// The save form's answer reaches the address book, which logs the save: once.
TEST_F(DashboardActionsTest, SavingADeviceIsLoggedOnce) {
    // The log capture starts before the book and actions exist, so every line they write is
    // counted.
    const velmor::test::LogCapture log;
    const velmor::test::TempDir folder;
    AddressBook book(folder.Path() / "devices.dat");
    DashboardActions actions{surface_,
                             viewer_,
                             {{},
                              [] { return CallDeviceSwitches{}; },
                              {},
                              [](const FormRequest&, const FormDone& done) {
                                  // The form is answered at once with yes and the edited values,
                                  // so the save runs inside DashboardEditAliasForTarget.
                                  done(true, {"123 456 789", "Reception"}, false);
                              },
                              accessCode_,
                              book,
                              "987654321"}};
    actions.DashboardEditAliasForTarget("123 456 789");
    EXPECT_EQ(surface_.status, QStringLiteral("Saved 123 456 789."));
    // The alias is found by the plain digits, although it was saved with spaces.
    EXPECT_EQ(book.AliasFor("123456789"), "Reception");
    EXPECT_EQ(log.CountAfterFlush("Saved '123 456 789' as"), 1);
    EXPECT_EQ(log.CountAfterFlush("[DEVICES] Saved '123 456 789' as \"Reception\"."), 1);
}

// The settings in a home of the suite's own: its process reads settings.dat once, from
// the home of the first test that uses it.
class IdentityFieldsOnAFullDiskTest : public DashboardActionsTest {
  protected:
    // home_ is built after all of the base fixture's members, actions_ included, and before SetUp
    // runs.
    velmor::test::TempHome home_;
};

// The home's disk full while the person edits a field: the field goes back to what is
// saved, and the log says the field was updated only once a change was saved.
TEST_F(IdentityFieldsOnAFullDiskTest, AFieldIsLoggedAsUpdatedOnlyWhenItsLastKeyWasSaved) {
    // Both values are saved first, then looked for on disk. A process that already read its
    // settings in another home writes elsewhere, and the test skips.
    ASSERT_TRUE(settings::SetDisplayName("Ann"));
    ASSERT_TRUE(settings::SetOrganization("Acme"));
    VELMOR_SKIP_UNLESS(
        velmor::test::ReadFile(home_.AppData() / "settings.dat").find("Acme") != std::string::npos,
        "this process first read its settings in another test's home: run the "
        "suite on its own");
    // Each field's edit, finish and shown value go through member pointers, so both fields run the
    // same steps.
    const struct {
        const char* field;
        void (DashboardActions::*edit)(const QString&);
        void (DashboardActions::*finish)();
        QString test::FakeDashboardSurface::*shown;
        const char* saved;
    } fields[] = {
        {"Display name", &DashboardActions::NameFieldEdited, &DashboardActions::NameFieldFinished,
         &test::FakeDashboardSurface::nameField, "Ann"},
        {"Organization", &DashboardActions::OrganizationFieldEdited,
         &DashboardActions::OrganizationFieldFinished,
         &test::FakeDashboardSurface::organisationField, "Acme"},
    };
    const velmor::test::LogCapture log;
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        const std::string updated = std::string("[UI] ") + f.field + " updated.";
        const std::string notUpdated =
            std::string("[UI] ") + f.field + " not updated: the last change could not be saved.";
        {
            // A 4096-byte tmpfs over the data folder, filled at once, makes the field's save fail
            // with no space left. The checks after this block expect the next edit to be saved
            // once full has gone out of scope.
            const velmor::test::TmpfsMount full(4096, home_.AppData());
            VELMOR_SKIP_UNLESS(full.Mounted(),
                               "no tmpfs could be mounted over the data folder (mounting needs "
                               "root)");
            full.Fill();
            (actions_.*f.edit)(QStringLiteral("Bob"));
            (actions_.*f.finish)();
            // The field shows the saved value again, not the unsaved "Bob".
            EXPECT_EQ(surface_.*f.shown, QString::fromUtf8(f.saved));
            EXPECT_TRUE(surface_.status.contains(QStringLiteral("No space left on device")))
                << surface_.status.toStdString();
            EXPECT_EQ(log.CountAfterFlush(updated), 0);
            EXPECT_EQ(log.CountAfterFlush(notUpdated), 1);
        }
        // Room again: the next edit is saved, and said so.
        (actions_.*f.edit)(QStringLiteral("Bob"));
        (actions_.*f.finish)();
        // Counts run across the whole capture: after the saved edit, updated is 1 and notUpdated
        // stays 1.
        EXPECT_EQ(log.CountAfterFlush(updated), 1);
        EXPECT_EQ(log.CountAfterFlush(notUpdated), 1);
    }
    // Each field ends as "Bob", because each loop pass saves "Bob" once there is room.
    EXPECT_EQ(settings::DisplayName(), "Bob");
    EXPECT_EQ(settings::Organization(), "Bob");
}

TEST(AlertSheetTest, RemoteTextIsShownAsWrittenNotAsMarkup) {
    test::EnsureOffscreenApplication();
    QWidget window;
    bool answered = false;
    bool first = false;
    // The title and informative text hold markup, and the box must show it as literal text.
    ShowAlert(&window, QMessageBox::Information, QStringLiteral("<b>1.2</b> is available."),
              QStringLiteral("<img src=x> & <a href='y'>notes</a>\nline two"),
              QStringLiteral("Update and restart"), QStringLiteral("Later"), [&](bool yes) {
                  answered = true;
                  first = yes;
              });
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // The informative text holds the markup as escaped entities and never as a live tag.
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("&lt;img src=x&gt; &amp;")));
    EXPECT_FALSE(box->informativeText().contains(QStringLiteral("<img")));
    for (QAbstractButton* button : box->buttons()) {
        // Clicking the first button must call the callback with true.
        if (button->text() == QStringLiteral("Update and restart"))
            button->click();
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(first);
}

// The Remove question is short, and a window manager cuts a title wider than its window
// ("Velm… mote"): the box keeps room for its whole title beside the title bar's buttons.
TEST_F(DashboardActionsTest, TheRemoveQuestionIsWideEnoughForItsTitle) {
    addressBook_.Save("123456789", "Desk", "");
    actions_.DashboardRemoveDevice("123456789");
    // Shown on the surface's window and left open; only the question is read here.
    auto* box = surface_.window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Remove Desk?"));
    EXPECT_EQ(box->windowTitle(), QGuiApplication::applicationDisplayName());
    ASSERT_FALSE(box->windowTitle().isEmpty());
    QFont title = box->font();
    title.setBold(true);
    // The width needed is that of the title in bold plus 100 pixels, the room the test allows for
    // the title bar's buttons.
    EXPECT_GE(box->sizeHint().width(),
              QFontMetrics(title).horizontalAdvance(box->windowTitle()) + 100);
    box->close();
}

// A device removed on a disk with room is gone for good; on a full disk the screen says
// that the file could not be written and the device comes back with a restart, which
// reads the file as it was.
TEST_F(DashboardActionsTest, RemovingADeviceSaysWhetherItIsGoneForGood) {
    // A 64 KiB tmpfs holds the devices file; filling it makes the next write of the file fail.
    const velmor::test::TmpfsMount disk(64 * 1024);
    VELMOR_SKIP_UNLESS(disk.Mounted(), "a small tmpfs could not be mounted (mounting needs root)");
    const std::filesystem::path file = disk.Path() / "devices.dat";
    AddressBook book(file);
    DashboardActions actions{
        surface_,
        viewer_,
        {{}, [] { return CallDeviceSwitches{}; }, {}, {}, accessCode_, book, "987654321"}};
    const struct {
        bool full;
        const char* said;
        const char* afterRestart;
    } cases[] = {
        {false, "Device removed.", ""},
        {true,
         "Could not write the saved-devices file: the device is listed again after a "
         "restart.",
         "Desk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        // The device is saved again in each case, and only then is the disk filled, so the save
        // succeeds and only the removal's write fails.
        ASSERT_TRUE(book.Save("123456789", "Desk", ""));
        if (c.full) {
            disk.Fill();
        }
        actions.DashboardRemoveDevice("123456789");
        ASSERT_NO_FATAL_FAILURE(velmor::test::Answer(surface_.window, true));
        EXPECT_EQ(surface_.status, QString::fromUtf8(c.said));
        // The device is gone from memory in both cases; only the file differs.
        EXPECT_EQ(book.AliasFor("123456789"), "");
        // A fresh AddressBook reads the file as a restart would.
        EXPECT_EQ(AddressBook(file).AliasFor("123456789"), c.afterRestart);
    }
}

// Removing a device says how to reach it again by what it was saved as.
TEST_F(DashboardActionsTest, TheRemoveQuestionSaysHowToReachTheDeviceAgain) {
    const struct {
        const char* target;
        const char* way;
    } cases[] = {
        {"123456789", "typing its ID."},
        {"192.168.1.20", "typing its address."},
        {"10.0.0.7:9877", "typing its address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        addressBook_.Save(c.target, "Desk", "");
        actions_.DashboardRemoveDevice(c.target);
        auto* box = surface_.window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        const QString told = box->informativeText();
        EXPECT_TRUE(told.contains(c.way)) << told.toStdString();
        // The way to reach the device again is named exactly once.
        EXPECT_EQ(told.count(QStringLiteral("typing its")), 1) << told.toStdString();
        // The box is deleted so the next case's findChild finds its own question.
        delete box;
    }
}

// The password form's actions in a home of their own, with the host's known devices kept
// where the host keeps them.
class PasswordActionsTest : public ::testing::Test {
  protected:
    // Open boxes are closed here, before the members, surface included, are destroyed.
    ~PasswordActionsTest() override {
        for (QWidget* box : surface.window.findChildren<QMessageBox*>())
            box->close();
    }

    // A comma expression makes the offscreen application exist before the surface and actions
    // below are built; SetUp would run only after them.
    bool applicationReady = (test::EnsureOffscreenApplication(), true);
    velmor::test::TempHome home;
    test::FakeDashboardSurface surface;
    velmor::test::RecordingActivity activity;
    AppUpdater updater;
    // The path is resolved after home exists, so these known devices live in the test's home.
    sessionauth::KnownDevices knownDevices{sessionauth::KnownDevicesPath()};
    MaintenanceActions actions{surface, activity.journal, knownDevices, {}, updater};
};

TEST_F(PasswordActionsTest, PasswordFormOutcomes) {
    const struct {
        QStringList values;
        bool remove;
        const char* status;
        bool storedAfter;
    } cases[] = {
        {{"longpassword", "longpassw0rd"}, false, "Those two passwords are not the same.", false},
        {{"short12", "short12"}, false, "The password must be at least 8 characters.", false},
        {{"short1", "differ"}, false, "Those two passwords are not the same.", false},
        {{"correct horse", "correct horse"},
         false,
         "Unattended password is SET. Incoming connections can now use it instead of the access "
         "code on this computer.",
         true},
        {{},
         true,
         "Unattended password has been reset and removed - connections now need the access code "
         "shown here.",
         false},
    };
    for (const auto& c : cases) {
        // The cases run in order on one store: the matching pair stores a password, and the last
        // case removes it.
        actions.ApplyPasswordForm(!c.remove, c.values, c.remove);
        if (c.remove) {
            // A removal asks first, and the question is answered yes.
            ASSERT_NO_FATAL_FAILURE(velmor::test::Answer(surface.window, true));
        }
        EXPECT_EQ(surface.status, QString::fromUtf8(c.status));
        EXPECT_EQ(sessionauth::HasUnattendedPassword(), c.storedAfter) << c.status;
    }
    surface.status.clear();
    // With the first argument false and no removal, nothing is applied and the status stays empty.
    actions.ApplyPasswordForm(false, {"whatever1", "whatever1"}, false);
    EXPECT_TRUE(surface.status.isEmpty());
}

// The form's "Reset / Remove password" button asks first: the password stays until the
// person confirms, and Cancel leaves it and the known devices as they were.
TEST_F(PasswordActionsTest, RemovingThePasswordAsksFirst) {
    actions.ApplyPasswordForm(true, {"correct horse", "correct horse"}, false);
    ASSERT_TRUE(sessionauth::HasUnattendedPassword());
    // The boxes left by setting the password are closed, so OpenQuestion below finds only the
    // removal question.
    for (QWidget* box : surface.window.findChildren<QMessageBox*>())
        box->close();
    sessionauth::DeviceKey owner{};
    owner[0] = 0x42;
    // The owner is admitted with an empty salt, which is how this test later asks whether the
    // device is still known.
    knownDevices.Admitted(owner, {});
    surface.status.clear();

    actions.ApplyPasswordForm(false, {}, true);
    QMessageBox* question = velmor::test::OpenQuestion(surface.window);
    ASSERT_NE(question, nullptr) << "removed without asking";
    EXPECT_EQ(question->text(), QStringLiteral("Remove the unattended password?"));
    EXPECT_TRUE(sessionauth::HasUnattendedPassword()) << "removed before the answer";
    // Answering no leaves the password, the known devices and the status line untouched.
    ASSERT_NO_FATAL_FAILURE(velmor::test::Answer(surface.window, false));
    EXPECT_TRUE(sessionauth::HasUnattendedPassword());
    EXPECT_TRUE(knownDevices.Knows(owner, {}));
    EXPECT_TRUE(surface.status.isEmpty()) << surface.status.toStdString();

    actions.ApplyPasswordForm(false, {}, true);
    ASSERT_NO_FATAL_FAILURE(velmor::test::Answer(surface.window, true));
    EXPECT_FALSE(sessionauth::HasUnattendedPassword());
    EXPECT_FALSE(knownDevices.Knows(owner, {}));
}

// A password set anew or removed empties the host's known devices, in memory as on
// disk: a device let in while no password was in force is not known again once a
// password has come and gone.
TEST_F(PasswordActionsTest, ANewOrRemovedPasswordForgetsTheKnownDevices) {
    // The stored salt is read afresh on each call, under AuthMutex, at three points around the
    // password changes.
    const auto salt = [] {
        std::lock_guard lock(sessionauth::AuthMutex());
        return sessionauth::LoadStored().salt;
    };
    sessionauth::DeviceKey owner{};
    owner[0] = 0x42;
    knownDevices.Admitted(owner, salt());
    ASSERT_TRUE(std::filesystem::exists(sessionauth::KnownDevicesPath()));

    actions.ApplyPasswordForm(true, {"correct horse", "correct horse"}, false);
    ASSERT_TRUE(sessionauth::HasUnattendedPassword());
    // Setting a password removes the known-devices file, not just the entries in memory.
    EXPECT_FALSE(std::filesystem::exists(sessionauth::KnownDevicesPath()));
    actions.ApplyPasswordForm(false, {}, true);
    ASSERT_NO_FATAL_FAILURE(velmor::test::Answer(surface.window, true));
    ASSERT_FALSE(sessionauth::HasUnattendedPassword());
    EXPECT_FALSE(knownDevices.Knows(owner, salt()))
        << "known again with no password in force, as before the password came";

    // The owner is admitted again; a second new password must forget it both in memory and in the
    // file, as a fresh KnownDevices shows.
    knownDevices.Admitted(owner, salt());
    actions.ApplyPasswordForm(true, {"horse battery", "horse battery"}, false);
    EXPECT_FALSE(knownDevices.Knows(owner, {}));
    EXPECT_FALSE(std::filesystem::exists(sessionauth::KnownDevicesPath()));
    EXPECT_FALSE(sessionauth::KnownDevices(sessionauth::KnownDevicesPath()).Knows(owner, {}));
}

// The answer to a check comes as a sheet on the window: the Settings page's status line
// sits far below its button, where nobody saw it.
TEST(MaintenanceActionsTest, UpdateCheckAnswersInASheetOnTheWindow) {
    test::EnsureOffscreenApplication();
    velmor::test::HttpTestServer server;
    ASSERT_NE(server.Port(), 0);
    // Build 520 is below kFirstNewerBuild, so the check finds nothing newer.
    server.Serve("/version.json", R"({"build_number": 520, "version": "2.50.20"})");
    MaintenanceSettings served;
    served.serverAddress = "127.0.0.1";
    served.httpPort = server.Port();
    // The second case uses default settings, which have no server, so the check fails before any
    // request.
    const struct {
        MaintenanceSettings settings;
        QMessageBox::Icon icon;
        const char* message;
        const char* informative;
    } cases[] = {
        {served, QMessageBox::Information, "Velmor Remote is up to date (Build 520).",
         "No newer build is offered."},
        {MaintenanceSettings{}, QMessageBox::Warning, "Could not check for updates.",
         "No update server is configured."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::FakeDashboardSurface surface;
        velmor::test::RecordingActivity activity;
        AppUpdater updater(c.settings, {}, {});
        sessionauth::KnownDevices knownDevices("");
        MaintenanceActions actions(surface, activity.journal, knownDevices, {}, updater);
        actions.OnCheckForUpdates();
        QMessageBox* box = nullptr;
        // The answer can come after OnCheckForUpdates returns, so events are pumped until the box
        // appears.
        ASSERT_TRUE(velmor::test::WaitUntilPumping(
            [&] { return (box = surface.window.findChild<QMessageBox*>()) != nullptr; },
            velmor::test::kHangLimit));
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->text(), QString::fromUtf8(c.message));
        EXPECT_TRUE(box->informativeText().contains(QString::fromUtf8(c.informative)));
        // Once the answer is shown, the update button's label is back to its idle text.
        EXPECT_EQ(surface.updateLabel, QStringLiteral("Check for updates"));
        box->close();
    }
}

}  // namespace
}  // namespace velmor::app
