/*
 * Tests meeting actions: chat, the camera and microphone switches, device menus, the camera
 * permission question, member camera windows, the lobby, hosting and joining, and the
 * call-features setting. They run against a test screen and a calls service with an in-memory
 * camera. The fixture's engine only records dials and end-for-guests calls, and every member's
 * send callback keeps the bytes it is given. Tests therefore check effects through screen fields,
 * registry state, device gates and the recorded bytes. Settings live in one temporary home per
 * process, so the tests that depend on the saved file skip when another test's home was read
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "app/dashboard/control_ids.h"
#include "app/meeting/meeting_actions.h"
#include "app/meeting/member_camera_window.h"
#include "foundation/settings.h"
#include "foundation/settings_file.h"
#include "foundation/text.h"
#include "media/call_service.h"
#include "media/devices/saved_devices.h"
#include "media/host_call_receivers.h"
#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "protocol/call_magics.h"
#include "tests/app/meeting/meeting_test_screen.h"
#include "tests/media/vp8_stream.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/wait_until.h"
#include "tests/ui/ui_test_support.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

// Cameras whose list a test can change between building a menu and picking from it.
// Starting one delivers no pictures.
class ListedCameras final : public platform::CameraSource {
  public:
    // The list Devices() reports; tests edit it between building a menu and triggering its items.
    std::vector<platform::CameraDevice> devices;

    // Returns a copy, so later edits to devices do not alter a list already handed out.
    std::vector<platform::CameraDevice> Devices() override { return devices; }
    platform::CameraPermission Permission() override {
        return platform::CameraPermission::kAuthorized;
    }
    // Marks itself running and returns the device whose uniqueId matches, else the first one
    // listed. The picture callback is never kept, so no pictures arrive.
    common::Result<platform::CameraDevice> Start(const std::string& id,
                                                 platform::CameraPictureCallback) override {
        running_ = true;
        for (const auto& device : devices) {
            if (device.uniqueId == id)
                return device;
        }
        return devices.front();
    }
    void Stop() override { running_ = false; }
    bool Running() const override { return running_; }

  private:
    bool running_ = false;
};

// A meeting's actions over a calls service of their own with an in-memory camera, call
// features on.
class MeetingActionsTest : public ::testing::Test {
  protected:
    // Home() runs first, so the process reads its settings in the suite's home. The memory camera
    // is saved as the chosen device. The actions are built last, from members that are already
    // constructed.
    MeetingActionsTest() {
        Home();
        ui::test::EnsureApplication();
        EXPECT_TRUE(settings::SetCallFeaturesEnabled(true));
        media::SaveCameraChoice(platform::MemoryCameraSource::kDeviceId, "Test Camera");
        // The meeting code the hosting lobby shows and the copy button puts on the clipboard.
        actions_ = std::make_unique<MeetingActions>(screen_, sessions_, calls_, activity_.journal,
                                                    "987654321", Engine());
    }
    // The actions are destroyed before any member leaves. Every id JoinMember recorded then
    // leaves, including one a test has already taken out.
    ~MeetingActionsTest() override {
        actions_.reset();
        for (uint16_t id : members_)
            Registry().Leave(id);
    }

    // One for the suite: the process's settings live in the home they were first read in.
    static const ::velmor::test::TempHome& Home() {
        // A function-local static: built on the first call, shared by every test, kept until the
        // process exits.
        static const ::velmor::test::TempHome home;
        return home;
    }

    hostcall::CallRegistry& Registry() { return calls_.hostCall.registry; }

    MeetingEngine Engine() {
        MeetingEngine engine;
        // Dialling only records the code, so the joining test can check exactly which codes were
        // dialled.
        engine.dialMeeting = [this](const std::string& code) { dialled_.push_back(code); };
        engine.endMeetingForGuests = [this] {
            // Records who presented at the moment guests are told, so a test can check the
            // presenter slot was freed first.
            presenterWhenGuestsTold_ = Registry().PresenterId();
            ++guestsTold_;
        };
        return engine;
    }

    // A member whose connection keeps what it is sent. Meeting guests may show their
    // camera without being asked; other call members are asked about.
    uint16_t JoinMember(const std::string& name, bool meetingGuest = true) {
        // The send callback copies every message into sentToMembers_ and reports success. The last
        // argument decides whether the member counts as a meeting guest.
        const uint16_t id = Registry().Join(
            name,
            [this](const uint8_t* bytes, size_t length) {
                sentToMembers_.emplace_back(bytes, bytes + length);
                return true;
            },
            meetingGuest);
        members_.push_back(id);
        return id;
    }

    // Opening a new meeting shows the lobby, and committing it starts hosting. A failing ASSERT
    // here only leaves this helper, not the calling test.
    void HostMeeting() {
        actions_->OnNewMeeting();
        actions_->OnLobbyCommit();
        ASSERT_TRUE(actions_->HostMeetingActive());
    }

    // Searches each recorded message for text as a byte sequence, so whatever framing surrounds it
    // does not matter.
    bool MembersReceived(const std::string& text) const {
        return std::any_of(sentToMembers_.begin(), sentToMembers_.end(), [&](const auto& bytes) {
            return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
        });
    }

    // Declared before screen_, whose initializer takes it; members are built in declaration order.
    media::CallService calls_{std::make_unique<platform::MemoryCameraSource>(0, 160, 120)};
    test::TestScreen screen_{calls_};
    ViewerSessionRegistry sessions_;
    ::velmor::test::RecordingActivity activity_;
    // Built in the constructor body and reset explicitly in the destructor, ahead of the registry
    // cleanup.
    std::unique_ptr<MeetingActions> actions_;
    std::vector<std::string> dialled_;
    std::vector<uint16_t> members_;
    std::vector<std::vector<uint8_t>> sentToMembers_;
    uint16_t presenterWhenGuestsTold_ = 0;
    int guestsTold_ = 0;
};

// ---- Chat ---------------------------------------------------------------------------

TEST_F(MeetingActionsTest, ChatFieldIsClearedOnlyWhenTheLineWasSent) {
    // Hosting with one guest gives a sent line somewhere to go, which the recorded bytes then
    // show.
    HostMeeting();
    JoinMember("Ann");
    struct Case {
        std::wstring line;
        bool sent;
        const char* status;  // null: none
    };
    // 2,048 ASCII characters sit exactly at the limit and are sent. '€' takes 3 bytes in UTF-8, so
    // 683 of them make 683 × 3 = 2,049 bytes, one over.
    const Case cases[] = {
        {L"hello everyone", true, nullptr},
        {std::wstring(2048, L'x'), true, nullptr},
        // 2,049 bytes in 683 characters: the limit counts bytes.
        {std::wstring(683, L'\u20AC'), false,
         "Message not sent - a chat line holds at most 2,048 bytes."},
        {std::wstring(2049, L'x'), false,
         "Message not sent - a chat line holds at most 2,048 bytes."},
    };
    for (const Case& c : cases) {
        screen_.statusLines.clear();
        sentToMembers_.clear();
        // Built from the wide string so non-ASCII text reaches the field as typed.
        const QString typed = QString::fromStdWString(c.line);
        screen_.chat.setText(typed);
        actions_->OnSendChat();
        // A cleared field and bytes reaching the member must go together: both when sent, neither
        // when refused.
        EXPECT_EQ(screen_.chat.text().isEmpty(), c.sent) << c.line.size();
        EXPECT_EQ(!sentToMembers_.empty(), c.sent) << c.line.size();
        if (c.sent) {
            // The member must receive the line as UTF-8 bytes.
            EXPECT_TRUE(MembersReceived(WideToUtf8(c.line))) << c.line.size();
        } else {
            EXPECT_EQ(screen_.chat.text(), typed);
        }
        // A null status means the status line must stay empty after a line that was sent.
        EXPECT_EQ(screen_.LastStatus(), c.status ? c.status : "") << c.line.size();
    }
}

TEST_F(MeetingActionsTest, ChatWithNobodyBehindTheTabKeepsTheText) {
    // Not hosting, on the dashboard tab; then a session tab whose session is gone.
    for (uint64_t tab : {uint64_t{0}, uint64_t{77}}) {
        screen_.activeTab = tab;
        screen_.chat.setText(QStringLiteral("anyone there?"));
        actions_->OnSendChat();
        // Neither tab may clear the field or write a status line.
        EXPECT_EQ(screen_.chat.text(), QStringLiteral("anyone there?")) << tab;
        EXPECT_TRUE(screen_.statusLines.empty()) << tab;
    }
}

// ---- Camera ---------------------------------------------------------------------------

TEST_F(MeetingActionsTest, StoppingTheCameraTestLeavesTheCallCameraOn) {
    // The camera test and the call camera share the local camera.
    actions_->OnTestCamera();
    EXPECT_EQ(screen_.testCameraLabel, QStringLiteral("Stop Camera"));
    actions_->OnLobbyToggleCamera();
    ASSERT_TRUE(calls_.gate.CameraOn());

    actions_->OnTestCamera();
    EXPECT_EQ(screen_.testCameraLabel, QStringLiteral("Test Camera"));
    EXPECT_EQ(screen_.LastStatus(), "Camera test stopped.");
    // The call camera still needs the device, so stopping the test leaves it running.
    EXPECT_TRUE(calls_.localCamera.Running());
    EXPECT_TRUE(calls_.gate.CameraOn());

    // And switching the call camera off while the test runs keeps the test's preview.
    actions_->OnTestCamera();
    // With the test still running, switching the call camera off must not stop the preview;
    // stopping the test then releases the device.
    actions_->OnLobbyToggleCamera();
    EXPECT_FALSE(calls_.gate.CameraOn());
    EXPECT_TRUE(calls_.localCamera.Running());
    actions_->OnTestCamera();
    EXPECT_FALSE(calls_.localCamera.Running());
}

// The lobby covers the status line: a camera that cannot go on says why in the lobby's
// own preview, until the lobby closes.
TEST_F(MeetingActionsTest, CameraThatCannotOpenLeavesTheSwitchOffAndTheLobbySaysWhy) {
    // An empty device list: the camera cannot open.
    calls_.localCamera.UseSource(std::make_unique<ListedCameras>());  // no cameras
    actions_->OnNewMeeting();
    actions_->OnLobbyToggleCamera();
    EXPECT_FALSE(calls_.gate.CameraOn());
    EXPECT_EQ(screen_.LastStatus(), "No camera found");
    EXPECT_EQ(screen_.lobbyCameraNote, QStringLiteral("No camera found"));
    // Cancelling the lobby clears its note.
    actions_->OnLobbyCancel();
    EXPECT_TRUE(screen_.lobbyCameraNote.isEmpty());
    HostMeeting();
    // Participant 0 is the host; the switch stayed off, so the host joins without a camera.
    EXPECT_FALSE(calls_.hostCall.state.Participants().at(0).camera);
}

TEST_F(MeetingActionsTest, DevicesNeedCallFeaturesToGoOnButNotOff) {
    actions_->OnLobbyToggleMic();
    ASSERT_TRUE(calls_.gate.MicrophoneOn());
    // With call features off, a device may still be switched off, as the microphone is below, but
    // the camera may not go on.
    EXPECT_TRUE(settings::SetCallFeaturesEnabled(false));
    actions_->OnLobbyToggleCamera();
    EXPECT_FALSE(calls_.gate.CameraOn());
    EXPECT_EQ(screen_.LastStatus(),
              "Turn on call features in Settings first (Camera & Microphone).");
    actions_->OnLobbyToggleMic();
    EXPECT_FALSE(calls_.gate.MicrophoneOn());
    // The tests do nothing at all.
    screen_.statusLines.clear();
    // Neither test may start a device or write a status.
    actions_->OnTestCamera();
    actions_->OnTestMic();
    EXPECT_TRUE(screen_.statusLines.empty());
    EXPECT_FALSE(calls_.localCamera.Running());
}

// ---- Device menus -------------------------------------------------------------------

QMenu* OpenMenu(QWidget* window) {
    // Takes the last menu found under the window as the one just opened; null when none exists.
    const auto menus = window->findChildren<QMenu*>();
    return menus.isEmpty() ? nullptr : menus.back();
}

TEST_F(MeetingActionsTest, DeviceMenuPicksByIdNotByPosition) {
    auto cameras = std::make_unique<ListedCameras>();
    ListedCameras* listed = cameras.get();
    // Each entry is a unique id, then a display name.
    listed->devices = {{"/dev/video0", "Front"}, {"/dev/video2", "Desk & Lamp"}};
    calls_.localCamera.UseSource(std::move(cameras));

    actions_->OnDeviceMenu(true);
    QMenu* menu = OpenMenu(&screen_.window);
    ASSERT_NE(menu, nullptr);
    const auto items = menu->actions();
    ASSERT_EQ(items.size(), 2);
    // In a Qt action's text a single '&' marks a shortcut letter, so a literal ampersand is
    // written as "&&".
    EXPECT_EQ(items[1]->text(), QStringLiteral("Desk && Lamp"));

    // A camera is plugged in ahead of the others while the menu is open.
    listed->devices.insert(listed->devices.begin(), {"/dev/video4", "New"});
    // The list is now New, Front, Desk & Lamp, so position 1 holds "Front". The saved id must
    // still be /dev/video2, which shows the item carries its device id.
    items[1]->trigger();
    EXPECT_EQ(media::LoadSavedDevices().cameraId, "/dev/video2");
    EXPECT_EQ(screen_.cameraName, QStringLiteral("Desk & Lamp"));

    // A camera unplugged while the menu is open is not saved.
    listed->devices.erase(listed->devices.begin() + 1);  // "Front"
    // Item 0 is "Front" (/dev/video0), which the list no longer holds, so the choice saved before
    // stays.
    items[0]->trigger();
    EXPECT_EQ(media::LoadSavedDevices().cameraId, "/dev/video2");
    menu->close();

    // Unplugged: the label says so while the choice stays saved.
    listed->devices.clear();
    // Refreshing against an empty list changes the label only.
    actions_->RefreshMediaLabels();
    EXPECT_EQ(screen_.cameraName, QStringLiteral("No camera selected"));
    EXPECT_EQ(actions_->SelectedCameraId(), "/dev/video2");

    actions_->OnDeviceMenu(true);
    QMenu* empty = OpenMenu(&screen_.window);
    ASSERT_NE(empty, nullptr);
    // An empty list yields a single placeholder item, disabled.
    ASSERT_EQ(empty->actions().size(), 1);
    EXPECT_EQ(empty->actions()[0]->text(), QStringLiteral("No cameras found"));
    EXPECT_FALSE(empty->actions()[0]->isEnabled());
    empty->close();
}

// ---- Camera question ----------------------------------------------------------------

QMessageBox* OpenQuestion(QWidget* window) {
    // Returns the last visible box in findChildren order, or null when none is showing.
    const auto boxes = window->findChildren<QMessageBox*>();
    QMessageBox* open = nullptr;
    for (QMessageBox* box : boxes) {
        if (box->isVisible())
            open = box;
    }
    return open;
}

size_t VisibleQuestions(QWidget* window) {
    const auto boxes = window->findChildren<QMessageBox*>();
    return static_cast<size_t>(
        std::count_if(boxes.begin(), boxes.end(), [](QMessageBox* b) { return b->isVisible(); }));
}

// Clicks every button with the given text. processEvents lets what the click queued run before the
// caller checks.
void Answer(QMessageBox* box, const QString& button) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == button)
            b->click();
    }
    QApplication::processEvents();
}

TEST_F(MeetingActionsTest, CameraQuestionShowsTheNameAsTextOncePerParticipant) {
    screen_.window.show();
    HostMeeting();
    // Markup and an ampersand in the name check that the question treats it as text. Passing false
    // makes these members ones that are asked about.
    const uint16_t eve = JoinMember("<b>Eve</b> & co", false);
    const uint16_t bob = JoinMember("Bob", false);
    ASSERT_FALSE(Registry().CameraAllowed(eve));

    actions_->AskCameraPermissionFor(eve);
    // Asking twice for the same participant while the question is open must not add a second box.
    actions_->AskCameraPermissionFor(eve);
    ASSERT_EQ(VisibleQuestions(&screen_.window), 1u);
    QMessageBox* question = OpenQuestion(&screen_.window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    EXPECT_EQ(question->text(), QStringLiteral("<b>Eve</b> & co wants to show you their camera."));

    actions_->AskCameraPermissionFor(bob);
    EXPECT_EQ(VisibleQuestions(&screen_.window), 2u);

    Answer(question, QStringLiteral("Allow"));
    EXPECT_TRUE(Registry().CameraAllowed(eve));
    QMessageBox* bobs = OpenQuestion(&screen_.window);
    ASSERT_NE(bobs, nullptr);
    // Bob is set to allowed first, so "Don't allow" must actively turn it off, not just leave it
    // unchanged.
    Registry().SetCameraAllowed(bob, true);
    Answer(bobs, QStringLiteral("Don't allow"));
    EXPECT_FALSE(Registry().CameraAllowed(bob));

    // Answered: a new request may ask again.
    actions_->AskCameraPermissionFor(eve);
    // Both earlier questions are answered, so asking for Eve again opens exactly one box.
    EXPECT_EQ(VisibleQuestions(&screen_.window), 1u);
    // A participant the registry does not know.
    actions_->AskCameraPermissionFor(999);
    QMessageBox* unknown = OpenQuestion(&screen_.window);
    ASSERT_NE(unknown, nullptr);
    // An id the registry does not know gets generic wording instead of a name.
    EXPECT_EQ(unknown->text(), QStringLiteral("A remote user wants to show you their camera."));
}

// The camera windows the application shows now.
std::vector<MemberCameraWindow*> CameraWindows() {
    // Visible top-level windows of the member camera type only.
    std::vector<MemberCameraWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MemberCameraWindow*>(widget); window && window->isVisible())
            windows.push_back(window);
    }
    return windows;
}

// A viewer (not a meeting guest) is allowed to show its camera: its pictures, as its
// uplink sends them, show in a window of its own named after it, which goes when the
// viewer leaves. Declined, nothing shows.
TEST_F(MeetingActionsTest, AnAllowedCameraShowsInAWindowOfItsOwnUntilTheViewerLeaves) {
    screen_.window.show();
    const uint16_t carol = JoinMember("Carol C", false);
    const uint16_t dan = JoinMember("Dan", false);
    Registry().SetDeviceState(carol, false, true);
    Registry().SetDeviceState(dan, false, true);

    // Dan is declined first, so the check below proves a declined camera opens no window.
    actions_->AskCameraPermissionFor(dan);
    Answer(OpenQuestion(&screen_.window), QStringLiteral("Don't allow"));
    EXPECT_TRUE(CameraWindows().empty());

    actions_->AskCameraPermissionFor(carol);
    QMessageBox* question = OpenQuestion(&screen_.window);
    ASSERT_NE(question, nullptr);
    EXPECT_FALSE(question->informativeText().contains(QStringLiteral("hidden")))
        << "the capture takes the window like any other";
    Answer(question, QStringLiteral("Allow"));
    ASSERT_EQ(CameraWindows().size(), 1u);
    MemberCameraWindow* window = CameraWindows().front();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Carol C's camera"));
    EXPECT_EQ(window->ParticipantId(), carol);

    // The window's own shape, so the picture fills it and reads back whole.
    const int width = MemberCameraWindow::kWidth, height = MemberCameraWindow::kHeight;
    // Three encoded frames of Carol's pattern, each fed with its header as if her uplink had sent
    // it.
    const auto stream = ::velmor::test::ParticipantStream(carol, width, height, 3);
    ASSERT_EQ(stream.size(), 3u);
    for (const auto& frame : stream) {
        hostcall::HostCallVideoReceived(
            calls_.hostCall, ::velmor::test::PictureHeader(carol, width, height, frame.size()),
            frame.data(), frame.size());
    }
    std::optional<uint16_t> shown;
    // Grabs the window until its pattern reads Carol. shown keeps the last reading for the failure
    // message.
    EXPECT_TRUE(::velmor::test::WaitUntil([&] {
        const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        shown = platform::ReadParticipantPattern(picture.constBits(), picture.width(),
                                                 picture.height());
        return shown == carol;
    })) << "the window shows "
        << (shown ? std::to_string(*shown) : std::string("no pattern"));

    Registry().Leave(carol);
    // processEvents inside the wait lets the closing window's queued work run before the list is
    // checked again.
    EXPECT_TRUE(::velmor::test::WaitUntil([] {
        QApplication::processEvents();
        return CameraWindows().empty();
    }));
}

// ---- Lobby and hosting --------------------------------------------------------------

TEST_F(MeetingActionsTest, HostingAMeetingFromTheLobbyAndEndingIt) {
    // The display name becomes the host's name in the participant list.
    EXPECT_TRUE(settings::SetDisplayName("Host Person"));
    actions_->OnLobbyToggleCamera();  // on in the lobby, kept into the meeting
    actions_->OnNewMeeting();
    // Across these tests, lobbyMode is 1 in the hosting lobby, 2 in the joining lobby and 0 once
    // closed.
    EXPECT_EQ(screen_.lobbyMode, 1);
    EXPECT_EQ(screen_.lobbyCode, QStringLiteral("987654321"));
    actions_->OnLobbyCommit();
    EXPECT_EQ(screen_.lobbyMode, 0);
    EXPECT_TRUE(screen_.meetingActive);
    EXPECT_TRUE(Registry().HostMeetingActive());
    const auto people = calls_.hostCall.state.Participants();
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].name, L"Host Person");
    EXPECT_TRUE(people[0].camera);

    actions_->OnCopyMeetingCode();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("987654321"));

    const uint16_t ann = JoinMember("Ann");
    // The host, id 0 here, takes the presenter slot, so ending the meeting must free it.
    actions_->MeetingRoomTogglePresent();
    ASSERT_EQ(Registry().PresenterId(), 0);
    actions_->OnEndMeeting();
    // endMeetingForGuests runs exactly once.
    EXPECT_EQ(guestsTold_, 1);
    // The presenter slot was free before the guests were told.
    EXPECT_EQ(presenterWhenGuestsTold_, kNoParticipant);
    EXPECT_FALSE(screen_.meetingActive);
    EXPECT_FALSE(Registry().HostMeetingActive());
    EXPECT_FALSE(Registry().IsParticipant(ann)) << "the guest is out of the call at once";
    EXPECT_TRUE(calls_.hostCall.state.Participants().empty());
    EXPECT_FALSE(calls_.gate.CameraOn());
    EXPECT_FALSE(calls_.localCamera.Running());
    EXPECT_EQ(screen_.LastStatus(), "Meeting ended - every guest was disconnected.");
}

TEST_F(MeetingActionsTest, JoiningGoesThroughTheLobbyToADial) {
    // An empty code is refused before any lobby opens.
    actions_->OnJoinMeeting();
    EXPECT_EQ(screen_.LastStatus(), "Enter the meeting code first.");
    EXPECT_EQ(screen_.lobbyMode, 0);

    screen_.meetingCode.setText(QStringLiteral("123456789"));
    EXPECT_TRUE(settings::SetCallFeaturesEnabled(false));
    actions_->OnJoinMeeting();
    EXPECT_EQ(screen_.LastStatus(),
              "Turn on call features in Settings > Developer before joining a meeting.");
    EXPECT_EQ(screen_.lobbyMode, 0);

    EXPECT_TRUE(settings::SetCallFeaturesEnabled(true));
    actions_->OnJoinMeeting();
    EXPECT_EQ(screen_.lobbyMode, 2);
    actions_->OnLobbyCommit();
    // Committing a joining lobby dials the code typed and does not start hosting.
    EXPECT_EQ(dialled_, std::vector<std::string>{"123456789"});
    EXPECT_FALSE(actions_->HostMeetingActive());

    // Cancelling another lobby releases what was switched on in it.
    actions_->OnJoinMeeting();
    actions_->OnLobbyToggleMic();
    actions_->OnLobbyToggleCamera();
    actions_->OnLobbyCancel();
    EXPECT_EQ(screen_.LastStatus(), "Cancelled before joining.");
    EXPECT_FALSE(calls_.gate.MicrophoneOn());
    EXPECT_FALSE(calls_.localCamera.Running());
    EXPECT_EQ(dialled_.size(), 1u);
}

TEST_F(MeetingActionsTest, CallFeaturesOffEndsTheMeetingAndReleasesEverything) {
    HostMeeting();
    JoinMember("Ann");
    actions_->OnLobbyToggleMic();
    actions_->OnTestCamera();
    // The lobby is open on top of the hosted meeting when call features are turned off.
    actions_->OnNewMeeting();  // a lobby open on top
    // Turning features off here ends the meeting, telling the guests once, closes the lobby,
    // releases the microphone and the test camera, and resets the test button.
    actions_->OnDeveloperToggle();
    EXPECT_FALSE(settings::CallFeaturesEnabled());
    EXPECT_EQ(guestsTold_, 1);
    EXPECT_FALSE(actions_->HostMeetingActive());
    EXPECT_EQ(screen_.lobbyMode, 0);
    EXPECT_FALSE(calls_.gate.MicrophoneOn());
    EXPECT_FALSE(calls_.localCamera.Running());
    EXPECT_EQ(screen_.testCameraLabel, QStringLiteral("Test Camera"));
    EXPECT_EQ(screen_.LastStatus(), "Call features off - camera and microphone released.");
}

// The home's disk full: switching calls and meetings off is refused, and the screen
// keeps them on, as settings.dat has them and the next start reads them, and says why.
TEST_F(MeetingActionsTest, CallFeaturesThatCannotBeSavedStayAsSavedAndTheScreenSaysSo) {
    const std::filesystem::path file = Home().AppData() / "settings.dat";
    // The check at the end only means something if the saved file starts with features on.
    VELMOR_SKIP_UNLESS(
        settings::ParseSettingsFile(::velmor::test::ReadFile(file)).callFeaturesEnabled,
        "this process first read its settings in another test's home: run the "
        "suite on its own");
    // The microphone is switched on first, so the test can see it is not released.
    actions_->OnLobbyToggleMic();
    {
        ::velmor::test::TmpfsMount full(4096, Home().AppData());
        VELMOR_SKIP_UNLESS(full.Mounted(),
                           "no tmpfs could be mounted over the data folder (mounting needs root)");
        full.Fill();
        actions_->OnDeveloperToggle();
        EXPECT_TRUE(settings::CallFeaturesEnabled()) << "shown off, though saved on";
        EXPECT_EQ(screen_.LastStatus(),
                  "Calls and meetings stay on: the setting could not be saved.");
        EXPECT_TRUE(calls_.gate.MicrophoneOn()) << "released for a change that did not happen";
        QMessageBox* told = nullptr;
        // Keeps the last visible message box under the window.
        for (QMessageBox* box : screen_.window.findChildren<QMessageBox*>())
            told = box->isVisible() ? box : told;
        ASSERT_NE(told, nullptr) << "nothing said on the settings page";
        EXPECT_EQ(told->text(), QStringLiteral("The setting could not be saved."));
        EXPECT_TRUE(told->informativeText().contains(QStringLiteral("No space left on device")))
            << told->informativeText().toStdString();
        delete told;
    }
    // Once the mount is gone, the file on disk still holds features on.
    EXPECT_TRUE(settings::ParseSettingsFile(::velmor::test::ReadFile(file)).callFeaturesEnabled);
}

// The home's disk full: a camera picked from the menu is not taken, as a setting that
// cannot be saved is not: the one saved before stays chosen and shown, which the next
// start reads too, and the status line says why.
TEST_F(MeetingActionsTest, ACameraChoiceThatCannotBeSavedIsNotMade) {
    auto cameras = std::make_unique<ListedCameras>();
    cameras->devices = {{"/dev/video0", "Front"}, {"/dev/video2", "Desk"}};
    calls_.localCamera.UseSource(std::move(cameras));
    // Mounted over the settings folder for the whole test, so the first pick below can still be
    // saved.
    const ::velmor::test::TmpfsMount disk(64 * 1024, Home().Path() / ".config/Velmor");
    VELMOR_SKIP_UNLESS(disk.Mounted(),
                       "no tmpfs could be mounted over the settings folder (mounting needs root)");
    actions_->OnCameraPicked("/dev/video0");
    ASSERT_EQ(media::LoadSavedDevices().cameraId, "/dev/video0");
    disk.Fill();

    // The disk is full now, so this pick fails to save. The label, the selection and the saved
    // name all stay "Front".
    actions_->OnCameraPicked("/dev/video2");
    EXPECT_EQ(screen_.LastStatus(),
              "The camera choice could not be saved (No space left on device): the one saved "
              "before stays chosen.");
    EXPECT_EQ(screen_.cameraName, QStringLiteral("Front"));
    EXPECT_EQ(actions_->SelectedCameraId(), "/dev/video0");
    EXPECT_EQ(media::LoadSavedDevices().cameraName, "Front");
}

TEST_F(MeetingActionsTest, FailedConnectionReleasesDevicesOnlyWhenNoMeetingUsesThem) {
    HostMeeting();
    actions_->OnLobbyToggleMic();
    // While hosting, the meeting still uses the microphone, so it stays on.
    actions_->ReleaseCallDevicesIfIdle();
    EXPECT_TRUE(calls_.gate.MicrophoneOn());
    actions_->OnEndMeeting();

    actions_->OnLobbyToggleMic();
    actions_->OnLobbyToggleCamera();
    // With no meeting, every call device is released: both gates go off and the camera stops.
    actions_->ReleaseCallDevicesIfIdle();
    EXPECT_FALSE(calls_.gate.MicrophoneOn());
    EXPECT_FALSE(calls_.gate.CameraOn());
    EXPECT_FALSE(calls_.localCamera.Running());
}

TEST_F(MeetingActionsTest, DashboardIdsReachTheirActions) {
    // Activate returns false for ids that are not meeting controls, and true when it handles one.
    EXPECT_FALSE(actions_->Activate(6));  // Connect: not a meeting control
    EXPECT_TRUE(actions_->Activate(kHitNewMeeting));
    EXPECT_EQ(screen_.lobbyMode, 1);
    EXPECT_TRUE(actions_->Activate(kHitLobbyMic));
    EXPECT_TRUE(calls_.gate.MicrophoneOn());
    // Cancelling through its id closes the lobby and releases the microphone switched on in it.
    EXPECT_TRUE(actions_->Activate(kHitLobbyCancel));
    EXPECT_EQ(screen_.lobbyMode, 0);
    EXPECT_FALSE(calls_.gate.MicrophoneOn());
}

}  // namespace
}  // namespace velmor::app
