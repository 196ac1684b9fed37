/*
 * Exercises diagnostic log upload against a local HTTP test server inside a temporary home. Each
 * test writes log files and calls UploadDiagnosticLogs with a device ID, build 520 and the
 * fixture's Settings, which aim at the server. It then inspects the POSTs the server recorded. The
 * third test alters those settings to provoke each refusal and checks LogUploadRefusal against the
 * same inputs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folders.h"
#include "records/log_upload.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

class LogUploadTest : public ::testing::Test {
  protected:
    MaintenanceSettings Settings() const {
        MaintenanceSettings settings;
        settings.serverAddress = "127.0.0.1";
        settings.httpPort = server_.Port();
        // Holds a space, '&' and '=' so the test can show the header carries the token exactly as
        // written, with no URL encoding.
        settings.logUploadToken = "tok en&=";
        return settings;
    }
    static void Write(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    test::TempHome home_;
    test::HttpTestServer server_;
};

TEST_F(LogUploadTest, SendsTheTailOfEachLogWithItsTags) {
    ASSERT_NE(server_.Port(), 0);
    const fs::path logs = platform::LogDir();
    // 3 MiB of 'a' whose last 1 MiB, from offset 2097152, becomes 'z': a body of exactly 1 MiB of
    // 'z' shows that only the tail is sent.
    std::string big(3 << 20, 'a');
    big.replace(big.size() - (1 << 20), 1 << 20, std::string(1 << 20, 'z'));
    Write(logs / "velmor.log", big);
    Write(logs / "velmor_app.log", "ten bytes!");
    // An empty log yields no post, which is why three files give two posts.
    Write(logs / "velmor_session_host.log", "");

    UploadDiagnosticLogs(logs, "123 456&789", 520, Settings());

    const auto posts = server_.Posts();
    ASSERT_EQ(posts.size(), 2u);
    // The device ID is percent-encoded in the query: space becomes %20 and '&' becomes %26, so it
    // stays one parameter.
    EXPECT_EQ(posts[0].pathAndQuery,
              "/client-log?device=123%20456%26789&build=520&file=velmor.log");
    EXPECT_EQ(posts[0].body, std::string(1 << 20, 'z'));
    EXPECT_EQ(posts[1].pathAndQuery,
              "/client-log?device=123%20456%26789&build=520&file=velmor_app.log");
    EXPECT_EQ(posts[1].body, "ten bytes!");
    for (const auto& post : posts) {
        EXPECT_EQ(post.headers.at("x-velmor-log-token"), "tok en&=");
        EXPECT_EQ(post.headers.at("content-type"), "text/plain");
    }
}

TEST_F(LogUploadTest, FallsBackToTheStandardLogFolder) {
    ASSERT_NE(server_.Port(), 0);
    Write(platform::LogDir() / "velmor_service.log", "from the standard folder");
    test::TempDir elsewhere;
    Write(elsewhere / "velmor.log", "from elsewhere");

    // Logs in the given folder are posted first, then those in the standard folder.
    UploadDiagnosticLogs(elsewhere.Path(), "123456789", 520, Settings());

    const auto posts = server_.Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, "from elsewhere");
    EXPECT_EQ(posts[1].body, "from the standard folder");
    EXPECT_NE(posts[1].pathAndQuery.find("file=velmor_service.log"), std::string::npos);
}

// Each reason to send nothing is one the person who asked is told.
TEST_F(LogUploadTest, SendsNothingWithoutADeviceIdOrServerOrWithAForgedToken) {
    ASSERT_NE(server_.Port(), 0);
    Write(platform::LogDir() / "velmor.log", "log");
    MaintenanceSettings forged = Settings();
    forged.logUploadToken = "t\r\nX-Injected: yes";
    MaintenanceSettings noServer = Settings();
    noServer.serverAddress.clear();
    const struct {
        std::string deviceId;
        MaintenanceSettings settings;
        std::string refusal;
    } cases[] = {
        {"", Settings(), "This machine has no device ID yet."},
        {"123456789", forged,
         "The log upload token in the defaults file holds a control character."},
        {"123456789", noServer, "No log server is configured."},
    };
    // Each case must both report its refusal and post nothing; the empty check after the loop
    // covers all three cases at once.
    for (const auto& c : cases) {
        EXPECT_EQ(LogUploadRefusal(c.deviceId, c.settings), c.refusal);
        UploadDiagnosticLogs(platform::LogDir(), c.deviceId, 520, c.settings);
    }
    EXPECT_TRUE(server_.Posts().empty());
    // Valid settings with a device ID give an empty refusal.
    EXPECT_EQ(LogUploadRefusal("123456789", Settings()), "");
}

}  // namespace
}  // namespace velmor
