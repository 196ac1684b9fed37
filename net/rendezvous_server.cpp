#include "net/rendezvous_server.h"

#include <charconv>
#include <fstream>
#include <map>
#include <memory>

#include "base/logger.h"
#include "platform/folders.h"

namespace velmor {
namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

void ReadPort(const DefaultsLookup& lookup, const std::string& key, uint16_t& port) {
    const auto text = lookup(key);
    if (!text) {
        return;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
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
    if (const auto address = lookup("rendezvous_server")) {
        server.address = *address;
    }
    ReadPort(lookup, "signalling_port", server.signallingPort);
    ReadPort(lookup, "udp_probe_port", server.probePort);
    ReadPort(lookup, "relay_port", server.relayPort);
    return server;
}

DefaultsLookup DefaultsFileLookup() {
    auto values = std::make_shared<std::map<std::string, std::string>>();
    const auto dir = platform::ConfigDir();
    if (!dir.empty()) {
        std::ifstream file(dir / "defaults.conf");
        std::string line;
        while (std::getline(file, line)) {
            const auto equals = line.find('=');
            if (line.starts_with('#') || equals == std::string::npos) {
                continue;
            }
            (*values)[Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
        }
    }
    return [values](const std::string& key) -> std::optional<std::string> {
        const auto found = values->find(key);
        return found == values->end() ? std::nullopt : std::optional(found->second);
    };
}

}  // namespace velmor
