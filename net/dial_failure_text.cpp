/*
 * Builds the connect card's sentences for a device-ID dial that failed. Each starts with NotHere's
 * phrase for the device and adds why the rendezvous server could not help. Text that comes from
 * outside passes through Printable first.
 */
#include "net/dial_failure_text.h"

#include "net/dial_target.h"

#include <cctype>

namespace velmor {
namespace {

constexpr size_t kMaxCodeShown = 40;

// The server's word as plain printable text, cut short: it comes from outside.
std::string Printable(const std::string& code) {
    // Characters that are not printable become '?', so "a\nb" shows as "a?b"; at most 40
    // characters are kept.
    std::string shown;
    for (const char c : code) {
        if (shown.size() == kMaxCodeShown) {
            break;
        }
        shown += std::isprint(static_cast<unsigned char>(c)) != 0 ? c : '?';
    }
    return shown;
}

std::string NotHere(const std::string& deviceId) {
    if (deviceId.empty()) {
        return "The device did not answer on this network";
    }
    // GroupedDeviceId returns the text unchanged unless it holds exactly nine digits.
    return "No device with ID " + GroupedDeviceId(deviceId) + " answered on this network";
}

}  // namespace

std::string NoRendezvousText(const std::string& deviceId, const std::string& serverAddress) {
    if (serverAddress.empty()) {
        // No page of the window sets it: the defaults file does.
        return NotHere(deviceId) +
               ", and no rendezvous server is set to look further (rendezvous_server in "
               "~/.config/Velmor/defaults.conf).";
    }
    return NotHere(deviceId) + ", and the rendezvous server " + Printable(serverAddress) +
           " cannot be reached.";
}

std::string RendezvousRefusalText(const std::string& deviceId, const std::string& code) {
    // A code this file knows gets its own wording; an empty code gets the generic sentence; any
    // other is quoted.
    if (code == "target_offline") {
        return NotHere(deviceId) + ", and the rendezvous server has no device with that ID online.";
    }
    if (code.empty()) {
        return NotHere(deviceId) + ", and the rendezvous server could not reach it.";
    }
    return NotHere(deviceId) + ", and the rendezvous server could not reach it (it said \"" +
           Printable(code) + "\").";
}

}  // namespace velmor
