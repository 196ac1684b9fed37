#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::sessionauth {

// Serialises every read and write of auth.dat.
std::mutex& AuthMutex();

// The path of auth.dat in the application's data folder; creates the folder (0700)
// on every call.
std::string AuthFilePath();

// The unattended-password salt and verifier as auth.dat holds them. The vectors mean
// nothing unless `valid` is set.
struct StoredAuth {
    std::vector<uint8_t> salt;
    std::vector<uint8_t> verifier;
    bool valid = false;
};

// Reads auth.dat; a missing, short or foreign file gives an invalid result. The
// caller holds AuthMutex().
StoredAuth LoadStored();

// True when auth.dat holds a valid verifier.
bool HasUnattendedPassword();

// Stores a fresh salt and verifier for a non-empty password, replacing auth.dat
// whole; an empty password removes the file. True on success; on failure the earlier
// file is unchanged.
bool SetUnattendedPassword(const std::string& password);

}  // namespace velmor::sessionauth
