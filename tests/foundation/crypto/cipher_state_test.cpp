/*
 * Checks the AES-256-GCM cipher state against a sealing done directly with OpenSSL, and checks how
 * its nonce counter and outputs behave. Each seal uses the current counter as the nonce and then
 * advances it. Each test builds a sender and a receiver with the same fixed key, so their counters
 * move in step. Rejected inputs must leave the receiver's counter where it was, and must leave no
 * plaintext behind. A rejected message can therefore be followed by the genuine one at the same
 * counter value.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/crypto/cipher_state.h"

namespace velmor::crypto {
namespace {

using common::ErrorCode;

// A fixed, repeatable key whose byte i is 0xA0 + i, so every run and every OpenSSL reference call
// use the same key.
CipherKey TestKey() {
    CipherKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return key;
}

// AES-256-GCM straight from OpenSSL with an explicit nonce, to check the one the
// cipher state builds from its counter.
std::vector<uint8_t> ReferenceSeal(const CipherKey& key, const std::array<uint8_t, 12>& nonce,
                                   const std::vector<uint8_t>& plaintext) {
    // Passes no associated data, so the result matches EncryptWithAd with empty associated data:
    // the ciphertext, then the tag in the last kTagSize bytes.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(plaintext.size() + CipherState::kTagSize);
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(context, out.data(), &written, plaintext.data(),
                                static_cast<int>(plaintext.size())),
              1);
    // GCM adds no bytes at the end, so reusing `written` here is harmless; the ciphertext already
    // fills the first plaintext.size() bytes.
    EXPECT_EQ(EVP_EncryptFinal_ex(context, out.data() + written, &written), 1);
    // The requested tag length of 16 must equal kTagSize, or the buffer sized above would be too
    // short or leave unused bytes.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()),
              1);
    EVP_CIPHER_CTX_free(context);
    return out;
}

// Sealing the same plaintext twice must give different outputs: the first uses the all-zero nonce
// (counter 0) and the second uses counter 1 in the last byte. After the two seals the counter
// reads 2.
TEST(CipherStateTest, NonceIsFourZeroBytesThenBigEndianCounter) {
    CipherState cipher;
    cipher.SetKey(TestKey());
    const std::vector<uint8_t> plaintext = {'h', 'e', 'l', 'l', 'o'};
    std::vector<uint8_t> first, second;
    ASSERT_TRUE(cipher.EncryptWithAd({}, plaintext, first));
    ASSERT_TRUE(cipher.EncryptWithAd({}, plaintext, second));

    EXPECT_EQ(first, ReferenceSeal(TestKey(), {}, plaintext));
    EXPECT_EQ(second, ReferenceSeal(TestKey(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, plaintext));
    EXPECT_EQ(cipher.NonceCounter(), 2u);
}

TEST(CipherStateTest, WithoutKeyBothDirectionsRefuse) {
    CipherState cipher;
    // The output starts out non-empty, to show that a refusal clears it and does not leave stale
    // bytes.
    std::vector<uint8_t> out = {1, 2, 3};
    auto sealed = cipher.EncryptWithAd({}, std::vector<uint8_t>(4), out);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().code, ErrorCode::kNotInitialized);
    EXPECT_EQ(sealed.error().message, "CipherState has no key");
    EXPECT_TRUE(out.empty());
    auto opened = cipher.DecryptWithAd({}, std::vector<uint8_t>(20), out);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, ErrorCode::kNotInitialized);
}

// A named way to damage a sealed message or its associated data, with the exact error text
// decryption must report.
struct Tamper {
    const char* name;
    void (*apply)(std::vector<uint8_t>& sealed, std::vector<uint8_t>& associatedData);
    const char* message;
};

// Every rejected input leaves the counter alone, so the genuine message still opens.
TEST(CipherStateTest, RejectedCiphertextLeavesCounterAndOutputEmpty) {
    // The plaintext is 100 bytes, so byte 3 lies in the ciphertext. A resize to 15 is one byte
    // short of the 16-byte tag, which trips the size check before OpenSSL is called. Changing only
    // the associated data leaves the bytes intact but breaks the tag.
    const Tamper cases[] = {
        {"one flipped bit", [](auto& sealed, auto&) { sealed[3] ^= 0x10; },
         "OpenSSL AES-GCM decrypt failed / tag mismatch"},
        {"flipped tag bit", [](auto& sealed, auto&) { sealed.back() ^= 0x01; },
         "OpenSSL AES-GCM decrypt failed / tag mismatch"},
        {"shorter than tag", [](auto& sealed, auto&) { sealed.resize(15); },
         "Ciphertext smaller than AEAD tag"},
        {"other associated data", [](auto&, auto& associatedData) { associatedData = {9}; },
         "OpenSSL AES-GCM decrypt failed / tag mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh sender and receiver for each case, so both counters start at 0.
        CipherState sender, receiver;
        sender.SetKey(TestKey());
        receiver.SetKey(TestKey());
        const std::vector<uint8_t> plaintext(100, 0x5A);
        std::vector<uint8_t> sealed, opened = {7};
        ASSERT_TRUE(sender.EncryptWithAd({}, plaintext, sealed));

        std::vector<uint8_t> tampered = sealed, associatedData;
        c.apply(tampered, associatedData);
        auto result = receiver.DecryptWithAd(associatedData, tampered, opened);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::kDecryptFailed);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_TRUE(opened.empty());
        EXPECT_EQ(receiver.NonceCounter(), 0u);

        // The untouched original still opens at counter 0, which proves the failed attempt did not
        // advance the counter.
        ASSERT_TRUE(receiver.DecryptWithAd({}, sealed, opened));
        EXPECT_EQ(opened, plaintext);
        EXPECT_EQ(receiver.NonceCounter(), 1u);
    }
}

// Decrypting into a caller-supplied span: on a tag failure the span is zeroed, so it holds neither
// the 0xAA fill nor the unauthenticated plaintext.
TEST(CipherStateTest, FailedOpenIntoCallerMemoryLeavesOnlyZeros) {
    CipherState sender, receiver;
    sender.SetKey(TestKey());
    receiver.SetKey(TestKey());
    std::vector<uint8_t> sealed;
    ASSERT_TRUE(sender.EncryptWithAd({}, std::vector<uint8_t>(64, 0x5A), sealed));
    sealed.back() ^= 0x80;  // the tag: every ciphertext byte still decrypts

    std::vector<uint8_t> out(64, 0xAA);
    auto opened = receiver.DecryptWithAd({}, sealed, std::span<uint8_t>(out));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, ErrorCode::kDecryptFailed);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0));

    // A span one byte smaller than the 64-byte plaintext is refused as an invalid argument before
    // any decryption. The counter is still 0 after both failures.
    std::vector<uint8_t> wrongSize(63);
    auto refused = receiver.DecryptWithAd({}, sealed, std::span<uint8_t>(wrongSize));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::kInvalidArgument);
    EXPECT_EQ(receiver.NonceCounter(), 0u);
}

TEST(CipherStateTest, MessageOpenedOutOfOrderFails) {
    CipherState sender, receiver;
    sender.SetKey(TestKey());
    receiver.SetKey(TestKey());
    std::vector<uint8_t> first, second, opened;
    ASSERT_TRUE(sender.EncryptWithAd({}, std::vector<uint8_t>{1}, first));
    ASSERT_TRUE(sender.EncryptWithAd({}, std::vector<uint8_t>{2}, second));

    // The receiver expects counter 0, but `second` was sealed under counter 1, so it fails. Once
    // `first` has been opened, `second` opens in turn.
    auto skipped = receiver.DecryptWithAd({}, second, opened);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().code, ErrorCode::kDecryptFailed);
    EXPECT_EQ(receiver.NonceCounter(), 0u);
    ASSERT_TRUE(receiver.DecryptWithAd({}, first, opened));
    ASSERT_TRUE(receiver.DecryptWithAd({}, second, opened));
    EXPECT_EQ(opened, std::vector<uint8_t>{2});
}

// An empty plaintext seals to the tag alone. Opening it gives an empty output and still uses up
// one counter value.
TEST(CipherStateTest, EmptyPlaintextIsJustATag) {
    CipherState sender, receiver;
    sender.SetKey(TestKey());
    receiver.SetKey(TestKey());
    std::vector<uint8_t> sealed, opened = {1};
    ASSERT_TRUE(sender.EncryptWithAd({}, {}, sealed));
    EXPECT_EQ(sealed.size(), CipherState::kTagSize);
    ASSERT_TRUE(receiver.DecryptWithAd({}, sealed, opened));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(receiver.NonceCounter(), 1u);
}

}  // namespace
}  // namespace velmor::crypto
