#pragma once

#include <mutex>
#include <string>

namespace velmor::sessionauth {

// The host's six-digit temporary access code (100000 to 999999): it admits one viewer
// and is replaced at once. Kept in memory only. Every call is safe from any thread.
class TemporaryAccessCode {
  public:
    TemporaryAccessCode() = default;
    TemporaryAccessCode(const TemporaryAccessCode&) = delete;
    TemporaryAccessCode& operator=(const TemporaryAccessCode&) = delete;

    // The current code, made on first use.
    std::string Current();
    // Replaces the code with a new random one.
    void Regenerate();
    // The same, keeping the replaced code for TakeReplaced until the next replacement.
    void RegenerateKeepingReplaced();
    // True when the secret, with dashes and white space dropped and letters lower-cased,
    // is the current code.
    bool Verify(const std::string& secret);
    // True when the secret is the code RegenerateKeepingReplaced replaced last, which
    // then admits nobody else. The caller decides whether it may still be presented.
    bool TakeReplaced(const std::string& secret);

  private:
    void MakeIfMissingLocked();
    void RegenerateLocked();

    std::mutex mutex_;
    std::string code_;
    std::string replaced_;
};

}  // namespace velmor::sessionauth
