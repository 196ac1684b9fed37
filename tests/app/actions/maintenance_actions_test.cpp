#include "app/actions/maintenance_actions.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/main_queue.h"
#include "records/login_item.h"
#include "tests/app/actions/fake_dashboard_surface.h"
#include "tests/app/actions/open_question.h"
#include "tests/app/session/canvas_test_support.h"
#include "tests/records/package_builder.h"
#include "tests/records/update_signer.h"
#include "tests/support/http_test_server.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;

using velmor::test::Answer;
using velmor::test::OpenQuestion;

// The application, a temporary home and the dashboard the actions report to.
class ActionsFixture : public ::testing::Test {
  protected:
    test::OffscreenApplication application_;
    velmor::test::TempHome home_;
    test::FakeDashboardSurface surface_;
    velmor::test::RecordingActivity activity_;
    sessionauth::KnownDevices knownDevices_{""};
};

using LoginItemActionTest = ActionsFixture;

TEST_F(LoginItemActionTest, ChangesTheLoginItemOnlyWhenTheUserConfirms) {
    AppUpdater updater;
    MaintenanceActions actions(surface_, activity_.journal, knownDevices_, {}, updater);
    // The temporary home has no systemd user manager: the login item is the autostart
    // entry, naming this program.
    actions.OnInstall(true);
    Answer(surface_.window, false);
    EXPECT_EQ(installer::DetectExecutionMode(), installer::ExecutionMode::kStandalone);

    actions.OnInstall(true);
    Answer(surface_.window, true);
    EXPECT_EQ(installer::DetectExecutionMode(), installer::ExecutionMode::kAutostartInstalled);
    std::ifstream entry(installer::AutostartEntryPath());
    const std::string text((std::istreambuf_iterator<char>(entry)), {});
    EXPECT_NE(text.find(fs::read_symlink("/proc/self/exe").string()), std::string::npos) << text;

    actions.OnInstall(false);
    Answer(surface_.window, false);
    EXPECT_EQ(installer::DetectExecutionMode(), installer::ExecutionMode::kAutostartInstalled);
    actions.OnInstall(false);
    Answer(surface_.window, true);
    EXPECT_EQ(installer::DetectExecutionMode(), installer::ExecutionMode::kStandalone);
}

std::string Sha256Hex(const std::string& bytes) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
    return velmor::test::ToHex(digest, sizeof digest);
}

// A feed that offers a signed newer build, whose package replaces the program file.
class UpdateCheckTest : public ActionsFixture {
  protected:
    UpdateCheckTest() {
        fs::create_directories(App());
        std::ofstream(App() / "velmor-remote") << "old program";
        const std::string package = velmor::test::PackageBuilder()
                                        .Folder("Velmor Remote")
                                        .File("Velmor Remote/velmor-remote", "new program", 0755)
                                        .Bytes();
        server_.Serve("/p.tar.gz", package);
        server_.Serve("/version.json",
                      signer_.SignedFeed("2.0", 600, server_.Url("/p.tar.gz"), Sha256Hex(package)));
    }

    fs::path App() const { return home_.Path() / "Velmor Remote"; }
    std::string Program() const { return velmor::test::ReadFile(App() / "velmor-remote"); }

    // Checks, and waits (pumping the main queue) until the offer's question shows.
    void CheckUntilOffered(MaintenanceActions& actions) {
        actions.OnCheckForUpdates();
        ASSERT_TRUE(velmor::test::WaitUntilPumping(
            [&] { return OpenQuestion(surface_.window) != nullptr; }, velmor::test::kHangLimit));
    }

    AppUpdater MakeUpdater() {
        const std::string key = signer_.PublicKeyHex();
        return AppUpdater(
            MaintenanceSettings{
                .serverAddress = "127.0.0.1", .httpPort = server_.Port(), .updateKeys = {key, key}},
            update::InstallTarget{App(), "velmor-remote"},
            [this](const fs::path& executable) { relaunched_ = executable; });
    }

    velmor::test::HttpTestServer server_;
    velmor::test::UpdateSigner signer_;
    std::optional<fs::path> relaunched_;
};

TEST_F(UpdateCheckTest, AnOfferIsAppliedOnlyWhenTheUserTakesIt) {
    ASSERT_NE(server_.Port(), 0);
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take ? "taken" : "declined");
        {
            AppUpdater updater = MakeUpdater();
            MaintenanceActions actions(surface_, activity_.journal, knownDevices_, {}, updater);
            CheckUntilOffered(actions);
            Answer(surface_.window, take);
            if (take) {
                EXPECT_TRUE(velmor::test::WaitUntilPumping([&] { return relaunched_.has_value(); },
                                                           velmor::test::kHangLimit));
            }
            // The updater joins whatever it started when it goes; its answers then wait
            // on the main queue.
        }
        platform::PumpMainQueue();
        EXPECT_EQ(relaunched_.has_value(), take);
        EXPECT_EQ(Program(), take ? "new program" : "old program");
    }
    EXPECT_EQ(*relaunched_, App() / "velmor-remote");
}

TEST_F(UpdateCheckTest, AnAnswerForActionsThatAreGoneIsDropped) {
    ASSERT_NE(server_.Port(), 0);
    {
        AppUpdater updater = MakeUpdater();
        MaintenanceActions actions(surface_, activity_.journal, knownDevices_, {}, updater);
        actions.OnCheckForUpdates();
        // The actions go first; the updater joins its check, whose answer then waits on
        // the main queue.
    }
    EXPECT_GT(platform::PumpMainQueue(), 0u);
    EXPECT_EQ(OpenQuestion(surface_.window), nullptr);
}

}  // namespace
}  // namespace velmor::app
