/*
 * Checks how Error renders itself as text and how Result carries either a value or an Error built
 * by Fail. The table test pins the exact ToString format, a second test shows the category never
 * reaches the text, and the Result tests cover default fields, copying of the message and moving
 * an owned value out.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/result.h"

namespace velmor::common {
namespace {

struct ToStringCase {
    ErrorCode code;
    uint32_t osError;
    std::string message;
    std::string expected;
};

TEST(ErrorTest, ToStringForms) {
    // A nonzero osError adds ", OS error: 0x" and eight uppercase hex digits, so -50 cast to
    // uint32_t prints as 0xFFFFFFCE and 0x1f as 0x0000001F. Zero leaves that part out, an empty
    // message leaves the trailing space, and an unlisted code such as 65535 still prints its
    // number.
    const ToStringCase cases[] = {
        {ErrorCode::kDecryptFailed, 0, "Ciphertext smaller than AEAD tag",
         "[Error code: 603] Ciphertext smaller than AEAD tag"},
        {ErrorCode::kPlatformFailure, static_cast<uint32_t>(-50), "pa_stream_connect_record failed",
         "[Error code: 400, OS error: 0xFFFFFFCE] pa_stream_connect_record failed"},
        {ErrorCode::kPlatformFailure, 0x1f, "x", "[Error code: 400, OS error: 0x0000001F] x"},
        {ErrorCode::kNotFound, 0, "", "[Error code: 103] "},
        {static_cast<ErrorCode>(65535), 0, "unknown code", "[Error code: 65535] unknown code"},
    };
    for (const auto& c : cases) {
        const Error error{c.code, ErrorCategory::kPlatform, c.message, c.osError};
        EXPECT_EQ(error.ToString(), c.expected);
    }
}

TEST(ErrorTest, CategoryIsNeverPrinted) {
    const Error a{ErrorCode::kCodecFailure, ErrorCategory::kCodec, "m", 0};
    // A category outside the enum still gives the same text as kCodec.
    const Error b{ErrorCode::kCodecFailure, static_cast<ErrorCategory>(200), "m", 0};
    EXPECT_EQ(a.ToString(), b.ToString());
}

Result<int> ParsePositive(int value) {
    if (value <= 0) {
        // With only a code and a message, Fail gives category kGeneral and osError 0, as checked
        // below.
        return Fail(ErrorCode::kInvalidArgument, "not positive");
    }
    return value;
}

TEST(ResultTest, CarriesValueOrError) {
    auto ok = ParsePositive(7);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);

    auto bad = ParsePositive(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ErrorCode::kInvalidArgument);
    EXPECT_EQ(bad.error().category, ErrorCategory::kGeneral);
    EXPECT_EQ(bad.error().osError, 0u);
    EXPECT_EQ(bad.error().message, "not positive");
}

TEST(ResultTest, FailCopiesEveryField) {
    std::string message = "pa_stream_new failed";
    Result<void> result = Fail(ErrorCode::kPlatformFailure, message, ErrorCategory::kPlatform, 42);
    // Clearing the source string after Fail shows that the error holds its own copy of the
    // message.
    message.clear();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "pa_stream_new failed");
    EXPECT_EQ(result.error().category, ErrorCategory::kPlatform);
    EXPECT_EQ(result.error().osError, 42u);
    // A default-built Result<void> counts as success.
    EXPECT_TRUE(Result<void>{});
}

TEST(ResultTest, MovesOwnedValuesOut) {
    Result<std::unique_ptr<int>> result = std::make_unique<int>(5);
    // value() on an rvalue Result hands over the unique_ptr, which could not be copied out.
    std::unique_ptr<int> taken = std::move(result).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 5);
}

}  // namespace
}  // namespace velmor::common
