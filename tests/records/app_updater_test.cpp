/*
 * Exercises AppUpdater against a local HTTP test server and a temporary install folder that holds
 * an old program. Offers are signed by one of two test signers, and both public keys go into the
 * settings. The relaunch callback only records the executable path. Apply starts DownloadAndApply
 * and pumps the main queue until a failure or a relaunch arrives, collecting statuses and
 * progress. The tests cover the feed check, a complete install, refused offers and packages that
 * must leave the folder exactly as it was, and a program outside an install folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "platform/main_queue.h"
#include "records/app_updater.h"
#include "records/update_signature.h"
#include "tests/records/package_builder.h"
#include "tests/records/update_signer.h"
#include "tests/support/http_test_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using test::PackageBuilder;
using test::ReadFile;

// Hex SHA-256 digest of the bytes, the form an offer's packageHash takes in these tests.
std::string Sha256Hex(const std::string& bytes) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
    return test::ToHex(digest, sizeof digest);
}

// Runs the main queue's tasks until `done` holds; false after a bounded wait.
bool PumpUntil(const std::function<bool()>& done) {
    return test::WaitUntilPumping(done, test::kHangLimit);
}

// Every path under `root` with its contents ("<dir>" for folders).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        entries[fs::relative(item.path(), root).string()] =
            item.is_directory() ? "<dir>" : ReadFile(item.path());
    }
    return entries;
}

// A package holding the program folder, an executable with mode 0755 and a nested readme; a full
// install must leave exactly these and nothing of the old folder.
std::string NewProgramPackage() {
    return PackageBuilder()
        .Folder("Velmor Remote")
        .File("Velmor Remote/velmor-remote", "new program", 0755)
        .File("Velmor Remote/share/readme.txt", "new readme")
        .Bytes();
}

class AppUpdaterTest : public ::testing::Test {
  protected:
    // Seeds an old program plus a file the new package lacks, so a whole-folder replacement can be
    // told apart from files merely written over.
    AppUpdaterTest() {
        fs::create_directories(App());
        std::ofstream(App() / "velmor-remote") << "old program";
        std::ofstream(App() / "old-only.txt") << "old";
    }

    fs::path App() const { return root_ / "Velmor Remote"; }

    MaintenanceSettings Settings() const {
        MaintenanceSettings settings;
        settings.serverAddress = "127.0.0.1";
        settings.httpPort = server_.Port();
        // Both keys are trusted and signer_'s comes second, so a signature is accepted by a key
        // that is not the first in the list.
        settings.updateKeys = {other_.PublicKeyHex(), signer_.PublicKeyHex()};
        return settings;
    }

    AppUpdater MakeUpdater() { return MakeUpdater(Settings()); }
    // The relaunch callback stores the path instead of starting a process, so tests can assert on
    // it.
    AppUpdater MakeUpdater(MaintenanceSettings settings) {
        return AppUpdater(std::move(settings), update::InstallTarget{App(), "velmor-remote"},
                          [this](const fs::path& executable) { relaunched_ = executable; });
    }

    // An offer as a verified check hands it over, signed by the feed's signer.
    UpdateInfo Offer(uint32_t build, const std::string& hash, const std::string& url) const {
        // The signature covers version, build and hash through UpdateManifest, so changing any of
        // them after signing makes it fail.
        UpdateInfo info;
        info.updateAvailable = true;
        info.buildNumber = build;
        info.version = "2.0";
        info.packageHash = hash;
        info.downloadUrl = url;
        info.signature = signer_.SignHex(update::UpdateManifest(info.version, build, hash));
        return info;
    }

    struct Outcome {
        std::vector<std::string> statuses;
        std::optional<std::string> failure;
        std::vector<std::pair<uint64_t, uint64_t>> progress;
    };

    // The callbacks capture outcome by reference and only run while PumpUntil drives the main
    // queue; on a time-out the partial outcome is returned with a failure recorded.
    Outcome Apply(AppUpdater& updater, const UpdateInfo& info) {
        Outcome outcome;
        updater.DownloadAndApply(
            info, [&](const std::string& text) { outcome.statuses.push_back(text); },
            [&](const std::string& text) { outcome.failure = text; },
            [&](uint64_t received, uint64_t total) {
                outcome.progress.emplace_back(received, total);
            });
        // Stops on either a failure text or a relaunch; a run that gives neither fails after the
        // hang limit.
        EXPECT_TRUE(PumpUntil([&] { return outcome.failure || relaunched_; }));
        return outcome;
    }

    test::TempDir root_;
    test::HttpTestServer server_;
    test::UpdateSigner signer_;
    test::UpdateSigner other_;
    std::optional<fs::path> relaunched_;
};

TEST_F(AppUpdaterTest, CheckReportsTheFeedOnTheMainQueue) {
    ASSERT_NE(server_.Port(), 0);
    test::LogCapture log;
    AppUpdater updater = MakeUpdater();
    const auto check = [&](AppUpdater& subject) {
        std::optional<UpdateInfo> result;
        subject.CheckAsync([&](const UpdateInfo& info) { result = info; });
        EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }));
        return result.value_or(UpdateInfo{});
    };

    // No feed is served yet, so the check reports the server's 404 answer.
    EXPECT_EQ(check(updater).errorText, "Update server answered 404.");

    const std::string hash(64, 'e');
    // A signed feed for build 600, above the 520 the log line reports for the running build, is
    // offered as available.
    server_.Serve("/version.json", signer_.SignedFeed("2.0", 600, server_.Url("/p.tar.gz"), hash));
    const UpdateInfo offered = check(updater);
    EXPECT_TRUE(offered.updateAvailable);
    EXPECT_EQ(offered.errorText, "");
    EXPECT_TRUE(log.WaitFor("[UPDATE] Feed says build 600 (we are 520); available=true err=''"));

    MaintenanceSettings closed = Settings();
    closed.httpPort = 1;  // nothing listens there
    AppUpdater unreachable = MakeUpdater(closed);
    EXPECT_NE(check(unreachable).errorText, "");
}

TEST_F(AppUpdaterTest, AGoodUpdateReplacesTheProgramFolderAndAsksForARelaunch) {
    ASSERT_NE(server_.Port(), 0);
    test::LogCapture log;
    const std::string package = NewProgramPackage();
    server_.Serve("/p.tar.gz", package);
    AppUpdater updater = MakeUpdater();

    const Outcome outcome =
        Apply(updater, Offer(600, Sha256Hex(package), server_.Url("/p.tar.gz")));
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    // The three statuses arrive in this order, and the last progress report covers the whole
    // package.
    EXPECT_EQ(outcome.statuses,
              (std::vector<std::string>{"Downloading the update...", "Verifying the package...",
                                        "Installing..."}));
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back().first, package.size());
    ASSERT_TRUE(relaunched_);
    EXPECT_EQ(*relaunched_, App() / "velmor-remote");
    // The tree holds exactly the new package: old-only.txt is gone, not kept beside the new files.
    EXPECT_EQ(Snapshot(root_.Path()), (std::map<std::string, std::string>{
                                          {"Velmor Remote", "<dir>"},
                                          {"Velmor Remote/velmor-remote", "new program"},
                                          {"Velmor Remote/share", "<dir>"},
                                          {"Velmor Remote/share/readme.txt", "new readme"}}));
    struct stat info {};
    ASSERT_EQ(stat((App() / "velmor-remote").c_str(), &info), 0);
    // The owner's execute bit survives unpacking.
    EXPECT_NE(info.st_mode & 0100, 0u);
    EXPECT_TRUE(log.WaitFor("[UPDATE] Applying build 600 and relaunching."));
}

TEST_F(AppUpdaterTest, RefusedUpdatesChangeNothing) {
    ASSERT_NE(server_.Port(), 0);
    const std::string good = NewProgramPackage();
    const std::string goodHash = Sha256Hex(good);
    const auto serve = [&](const std::string& path, const std::string& bytes) {
        server_.Serve(path, bytes);
        return server_.Url(path);
    };
    const auto hashed = [&](const std::string& path, const std::string& bytes) {
        return Offer(600, Sha256Hex(bytes), serve(path, bytes));
    };
    UpdateInfo tampered = Offer(600, goodHash, serve("/good.tar.gz", good));
    // The hash changes after signing, so the signature no longer matches.
    tampered.packageHash = Sha256Hex("another package");
    UpdateInfo unsigned_ = Offer(600, goodHash, server_.Url("/good.tar.gz"));
    unsigned_.signature.clear();
    // Re-signed over the upper-case hash, so the signature passes and only the checksum comparison
    // can refuse it.
    UpdateInfo upperHash = Offer(600, goodHash, server_.Url("/good.tar.gz"));
    std::transform(upperHash.packageHash.begin(), upperHash.packageHash.end(),
                   upperHash.packageHash.begin(), ::toupper);
    upperHash.signature =
        signer_.SignHex(update::UpdateManifest("2.0", 600, upperHash.packageHash));
    // A good package on this machine: only the refused scheme keeps it out.
    test::TempDir local;
    // This local copy holds the good bytes, which match goodHash.
    std::ofstream(local / "good.tar.gz", std::ios::binary) << good;
    const std::string fileUrl = "file://" + (local / "good.tar.gz").string();
    server_.Redirect("/to-file", fileUrl);

    const char* kRefused = "The update was refused: its signature did not check out.";
    const char* kChecksum =
        "The downloaded update did not match its published checksum and was discarded.";
    const char* kUnpack = "The update package could not be unpacked.";
    struct Case {
        const char* name;
        UpdateInfo info;
        std::string failure;  // "" for any text
    };
    const Case cases[] = {
        {"hash changed after signing", tampered, kRefused},
        {"no signature", unsigned_, kRefused},
        {"package not the signed one",
         Offer(600, Sha256Hex("other bytes"), server_.Url("/good.tar.gz")), kChecksum},
        {"hash in upper case", upperHash, kChecksum},
        {"not newer", Offer(520, goodHash, server_.Url("/good.tar.gz")),
         "This update is not newer than the running build."},
        {"no checksum published", Offer(600, "", server_.Url("/good.tar.gz")),
         "The update feed did not publish a checksum, so the package was not applied."},
        {"file URL", Offer(600, goodHash, fileUrl), ""},
        {"redirect to a file URL", Offer(600, goodHash, server_.Url("/to-file")), ""},
        {"package missing", Offer(600, goodHash, server_.Url("/missing.tar.gz")),
         "Update server answered 404."},
        {"parent folder entry",
         hashed("/dots.tar.gz", PackageBuilder()
                                    .File("Velmor Remote/velmor-remote", "x", 0755)
                                    .File("../escaped", "x")
                                    .Bytes()),
         kUnpack},
        {"absolute path entry",
         hashed("/absolute.tar.gz",
                PackageBuilder().File((root_.Path() / "escaped").string(), "x").Bytes()),
         kUnpack},
        {"symbolic link entry",
         hashed("/link.tar.gz", PackageBuilder()
                                    .File("Velmor Remote/velmor-remote", "x", 0755)
                                    .Symlink("Velmor Remote/lib", "/")
                                    .Bytes()),
         kUnpack},
        {"no program folder",
         hashed("/empty.tar.gz", PackageBuilder().File("Velmor Remote/other", "x").Bytes()),
         "The update package did not contain Velmor Remote."},
    };
    // Every case must change nothing, so a single snapshot taken before all of them serves for
    // each comparison.
    const auto before = Snapshot(root_.Path());
    for (const Case& c : cases) {
        AppUpdater updater = MakeUpdater();
        const Outcome outcome = Apply(updater, c.info);
        ASSERT_TRUE(outcome.failure) << c.name;
        // Cases with an empty expected text, the file URLs, accept any failure text.
        if (!c.failure.empty()) {
            EXPECT_EQ(*outcome.failure, c.failure) << c.name;
        }
        EXPECT_FALSE(relaunched_) << c.name;
        EXPECT_EQ(Snapshot(root_.Path()), before) << c.name;
    }
}

TEST_F(AppUpdaterTest, AProgramOutsideAnInstallFolderNeverReplacesItsFolder) {
    ASSERT_NE(server_.Port(), 0);
    const std::string package = NewProgramPackage();
    server_.Serve("/p.tar.gz", package);
    fs::create_directories(root_ / "bin");
    std::ofstream(root_ / "bin/velmor-remote") << "old program";
    const auto before = Snapshot(root_.Path());
    // The target folder here is root_/bin, not the seeded program folder; even with a good, signed
    // package the updater must refuse with its own text and change nothing.
    AppUpdater updater(Settings(), update::InstallTarget{root_ / "bin", "velmor-remote"},
                       [this](const fs::path& executable) { relaunched_ = executable; });

    const Outcome outcome =
        Apply(updater, Offer(600, Sha256Hex(package), server_.Url("/p.tar.gz")));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(*outcome.failure,
              "This copy of Velmor was not installed from an update package, so it cannot replace "
              "itself.");
    EXPECT_EQ(Snapshot(root_.Path()), before);
}

TEST_F(AppUpdaterTest, AnOfferWithoutADownloadFailsAtOnce) {
    AppUpdater updater = MakeUpdater();
    std::vector<std::string> texts;
    // An empty download URL fails at once: the texts are checked without pumping the main queue,
    // and no status precedes the failure.
    updater.DownloadAndApply(
        Offer(600, std::string(64, 'a'), ""), [&](const std::string& t) { texts.push_back(t); },
        [&](const std::string& t) { texts.push_back("failed: " + t); });
    EXPECT_EQ(texts, std::vector<std::string>{"failed: No download URL in the update feed."});
}

}  // namespace
}  // namespace velmor
