#pragma once

#include <string>

namespace velmor {

// The connect card's words for a dial by device ID that found nothing: each names its
// cause as a person understands it, and what to check.

// Not on this network, and no rendezvous server could be asked: none is set when
// `serverAddress` is empty (the text says where to set one), else it could not be
// reached.
std::string NoRendezvousText(const std::string& deviceId, const std::string& serverAddress);

// Not on this network, and the rendezvous server refused the introduction with `code`
// (its own word, such as "target_offline"; shown only when it is not one we know).
std::string RendezvousRefusalText(const std::string& deviceId, const std::string& code);

}  // namespace velmor
