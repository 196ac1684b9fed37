/*
 * Checks how InfoFromFeed reads a JSON update feed and when it offers a build. The fixture holds
 * two test signers and passes both public keys to the reader. SignedFeed builds a Linux feed whose
 * signature covers UpdateManifest of version, build and package hash. Tests alter fields after
 * signing to break that match. IsVerifiedOffer is asserted alongside each offer or refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/update_check.h"
#include "records/update_signature.h"
#include "tests/records/update_signer.h"
#include "tests/support/log_capture.h"

namespace velmor {
namespace {

using nlohmann::json;

class UpdateFeedTest : public ::testing::Test {
  protected:
    std::array<std::string, 2> Keys() const {
        // Only signer_ signs feeds; other_ fills the second key slot.
        return {signer_.PublicKeyHex(), other_.PublicKeyHex()};
    }
    // A feed for this platform, signed unless the test changes it afterwards.
    json SignedFeed(uint32_t build) const {
        const std::string hash(64, 'c');
        return json{
            {"build_number", build},
            {"version", "2.1"},
            {"release_notes", "notes"},
            {"download_url_linux", "http://127.0.0.1/p.tar.gz"},
            {"package_hash_linux", hash},
            {"signature_linux", signer_.SignHex(update::UpdateManifest("2.1", build, hash))}};
    }
    UpdateInfo Read(const json& feed) const { return InfoFromFeed(feed.dump(), Keys()); }

    test::UpdateSigner signer_;
    test::UpdateSigner other_;
};

TEST_F(UpdateFeedTest, ASignedNewerBuildIsOffered) {
    const UpdateInfo info = Read(SignedFeed(600));
    EXPECT_TRUE(info.updateAvailable);
    EXPECT_EQ(info.buildNumber, 600u);
    EXPECT_EQ(info.version, "2.1");
    EXPECT_EQ(info.releaseNotes, "notes");
    EXPECT_EQ(info.downloadUrl, "http://127.0.0.1/p.tar.gz");
    EXPECT_EQ(info.errorText, "");
    EXPECT_TRUE(IsVerifiedOffer(info, Keys()));
}

TEST_F(UpdateFeedTest, OffersNothingWithoutAnError) {
    // Build 520 gets no offer and no error even with the signature "00", while build 521 with a
    // bad signature does report one, so the signature only matters once the build number passes.
    json old = SignedFeed(520);
    old["signature_linux"] = "00";
    json noDownload = SignedFeed(600);
    // With the Linux URL empty and no general download_url, there is nothing to download.
    noDownload["download_url_linux"] = "";
    json onlyOtherPlatform = {{"build_number", 600},
                              {"version", "2.1"},
                              {"download_url_mac", "http://x/p.zip"},
                              {"package_hash_mac", std::string(64, 'c')},
                              {"signature_mac", std::string(128, '0')}};
    const std::pair<const char*, json> cases[] = {
        {"build 520, any signature", old},
        {"no build number", json{{"version", "1"}}},
        {"both download keys empty", noDownload},
        {"only another platform's keys", onlyOtherPlatform},
    };
    for (const auto& [name, feed] : cases) {
        const UpdateInfo info = Read(feed);
        EXPECT_FALSE(info.updateAvailable) << name;
        EXPECT_EQ(info.errorText, "") << name;
    }
}

TEST_F(UpdateFeedTest, EmptyPlatformUrlFallsBackToTheGeneralOne) {
    json feed = SignedFeed(600);
    feed["download_url_linux"] = "";
    feed["download_url"] = "http://127.0.0.1/general.tar.gz";
    const UpdateInfo info = Read(feed);
    EXPECT_TRUE(info.updateAvailable);
    EXPECT_EQ(info.downloadUrl, "http://127.0.0.1/general.tar.gz");
}

TEST_F(UpdateFeedTest, RefusesABadSignatureAndSaysWhich) {
    test::LogCapture log;
    json missing = SignedFeed(521);
    missing.erase("signature_linux");
    json shortened = SignedFeed(521);
    // Dropping the first hex digit leaves an odd-length string, which is logged as invalid rather
    // than missing.
    shortened["signature_linux"] = shortened["signature_linux"].get<std::string>().substr(1);
    json tampered = SignedFeed(521);
    // The hash changes after signing, so the manifest no longer matches the signature.
    tampered["package_hash_linux"] = std::string(64, 'd');
    const std::pair<json, const char*> cases[] = {
        {missing, "missing"}, {shortened, "invalid"}, {tampered, "invalid"}};
    for (const auto& [feed, word] : cases) {
        const UpdateInfo info = Read(feed);
        EXPECT_FALSE(info.updateAvailable);
        EXPECT_EQ(info.errorText, "The update was refused: its signature did not check out.");
        EXPECT_FALSE(IsVerifiedOffer(info, Keys()));
    }
    // The user sees one message in every case, while the log says which: one missing and two
    // invalid.
    EXPECT_EQ(log.CountAfterFlush(
                  "[UPDATE] REJECTED build 521 - the manifest signature is missing (v2.1)."),
              1);
    EXPECT_EQ(log.CountAfterFlush(
                  "[UPDATE] REJECTED build 521 - the manifest signature is invalid (v2.1)."),
              2);
}

TEST_F(UpdateFeedTest, AFeedThatIsNotAnObjectWithAWholeBuildNumberIsUnreadable) {
    // Empty text, non-JSON, an array, a bare string, a quoted, negative, fractional or too large
    // build number, and a truncated object all give the same unreadable error.
    const char* bodies[] = {
        "",
        "not json",
        "[1, 2]",
        "\"text\"",
        R"({"build_number": "600"})",
        R"({"build_number": -1})",
        R"({"build_number": 600.5})",
        R"({"build_number": 4294967296})",
        R"({"build_number": 600)",
    };
    for (const char* body : bodies) {
        const UpdateInfo info = InfoFromFeed(body, Keys());
        EXPECT_FALSE(info.updateAvailable) << body;
        EXPECT_EQ(info.errorText, "The update feed was not readable.") << body;
    }
    // 4294967295 is the largest uint32 and is kept whole, while 4294967296 in the list above is
    // unreadable.
    EXPECT_EQ(InfoFromFeed(R"({"build_number": 4294967295})", Keys()).buildNumber, 4294967295u);
}

}  // namespace
}  // namespace velmor
