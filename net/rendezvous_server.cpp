/*
 * Builds the server description from a key lookup, replacing each built-in value only with a
 * setting that is present and valid. DefaultsFileLookup supplies a lookup backed by the stored
 * user settings.
 */
#include "net/rendezvous_server.h"

#include <charconv>

#include "base/logger.h"
#include "platform/user_settings.h"

namespace velmor {
namespace {

void ReadPort(const DefaultsLookup& lookup, const std::string& key, uint16_t& port) {
    const auto text = lookup(key);
    if (!text) {
        return;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars must consume the whole text, so "80x", " 80", 0 and anything above 65535 are all
    // refused. The warning then names the port that is kept.
    if (error != std::errc() || end != text->data() + text->size() || value == 0 || value > 65535) {
        common::Logger::GetCoreLogger()->warn("[CONFIG] {}={} is not a port number; keeping {}.",
                                              key, *text, port);
        return;
    }
    port = static_cast<uint16_t>(value);
}

}  // namespace

RendezvousServer LoadRendezvousServer(const DefaultsLookup& lookup) {
    RendezvousServer server;
    // A key that is present but empty still replaces the address, which then counts as no server.
    if (const auto address = lookup("rendezvous_server")) {
        server.address = *address;
    }
    ReadPort(lookup, "signalling_port", server.signallingPort);
    ReadPort(lookup, "udp_probe_port", server.probePort);
    ReadPort(lookup, "relay_port", server.relayPort);
    return server;
}

DefaultsLookup DefaultsFileLookup() {
    return [](const std::string& key) { return platform::StoredUserSettings().Get(key); };
}

}  // namespace velmor
