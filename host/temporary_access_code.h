#pragma once

#include <string>

namespace velmor::sessionauth {

// The host's six-digit temporary access code (100000 to 999999): it admits one viewer
// and is replaced at once. Kept in memory only. Every call is safe from any thread.

// The current code, made on first use.
std::string GetTemporaryAccessCode();
// Replaces the code with a new random one.
void RegenerateTemporaryAccessCode();
// True when the secret, with dashes and white space dropped and letters lower-cased,
// is the current code.
bool VerifyTemporaryAccessCode(const std::string& secret);

}  // namespace velmor::sessionauth
