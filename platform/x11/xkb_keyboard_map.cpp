/*
 * Keeps a cached XKB description of the core keyboard: key types, symbols, modifier map, key names
 * and aliases. Open asks for keyboard, map and names notifications. Each Current call first drains
 * the connection's events; any XKB event or core MappingNotify drops the cache, which is then
 * fetched again. NamesOf and KeyNamed both go through Current, so they see a description read
 * after the last announced change.
 */
#include "platform/x11/xkb_keyboard_map.h"

#include <X11/Xlib.h>

#include <cstring>

namespace velmor::platform {
namespace {

constexpr unsigned kWatchedEvents =
    XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbNamesNotifyMask;
constexpr unsigned kReadComponents = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask;

std::string_view NameView(const char (&name)[XkbKeyNameLength]) {
    // Key names are fixed-size fields with no terminator when full, so the length stops at the
    // first zero byte or at the field's end.
    return {name, strnlen(name, XkbKeyNameLength)};
}

}  // namespace

std::unique_ptr<XkbKeyboardMap> XkbKeyboardMap::Open(Display* display) {
    int opcode = 0, eventBase = 0, errorBase = 0;
    // These go in as the library's version and come back as the server's; a false return means the
    // extension cannot be used.
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    if (display == nullptr ||
        !XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor)) {
        return nullptr;
    }
    XkbSelectEvents(display, XkbUseCoreKbd, kWatchedEvents, kWatchedEvents);
    return std::unique_ptr<XkbKeyboardMap>(new XkbKeyboardMap(display, eventBase));
}

XkbKeyboardMap::XkbKeyboardMap(Display* display, int eventBase)
    : display_(display), eventBase_(eventBase) {}

XkbKeyboardMap::~XkbKeyboardMap() {
    if (description_ != nullptr) {
        XkbFreeKeyboard(description_, XkbAllComponentsMask, True);
    }
}

// Takes every event waiting on the connection: nothing else reads them.
bool XkbKeyboardMap::ChangeAnnounced() {
    bool changed = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // All XKB notifications arrive under the single event code eventBase_, so any one of them
        // marks the description stale.
        changed = changed || event.type == eventBase_ || event.type == MappingNotify;
    }
    return changed;
}

XkbDescPtr XkbKeyboardMap::Current() {
    // Events are drained even when no description is cached, so they do not pile up on the
    // connection.
    if (ChangeAnnounced() && description_ != nullptr) {
        XkbFreeKeyboard(description_, XkbAllComponentsMask, True);
        description_ = nullptr;
    }
    if (description_ == nullptr) {
        description_ = XkbGetMap(display_, kReadComponents, XkbUseCoreKbd);
        // NamesOf and KeyNamed read the names without checking for them, so a map whose names
        // could not be read is dropped whole and fetched again on the next call.
        if (description_ != nullptr &&
            XkbGetNames(display_, XkbKeyNamesMask | XkbKeyAliasesMask, description_) != Success) {
            XkbFreeKeyboard(description_, XkbAllComponentsMask, True);
            description_ = nullptr;
        }
    }
    return description_;
}

std::vector<std::string> XkbKeyboardMap::NamesOf(KeyCode code) {
    std::vector<std::string> names;
    const XkbDescPtr xkb = Current();
    if (xkb == nullptr || code < xkb->min_key_code || code > xkb->max_key_code) {
        return names;
    }
    const std::string_view own = NameView(xkb->names->keys[code].name);
    if (own.empty()) {
        return names;
    }
    names.emplace_back(own);
    // Aliases are listed by the real name they stand for, so each one pointing at this key's name
    // is added after the key's own name.
    for (int i = 0; i < xkb->names->num_key_aliases; ++i) {
        const XkbKeyAliasRec& alias = xkb->names->key_aliases[i];
        if (NameView(alias.real) == own) {
            names.emplace_back(NameView(alias.alias));
        }
    }
    return names;
}

KeyCode XkbKeyboardMap::KeyNamed(std::string_view name) {
    const XkbDescPtr xkb = Current();
    if (xkb == nullptr || name.empty()) {
        return 0;
    }
    const auto keyOf = [xkb](std::string_view real) -> KeyCode {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            if (NameView(xkb->names->keys[code].name) == real) {
                return static_cast<KeyCode>(code);
            }
        }
        return 0;
    };
    // Real names are tried first, so an alias never hides a key that owns the name; an alias whose
    // real name no key has gives 0.
    if (const KeyCode own = keyOf(name)) {
        return own;
    }
    for (int i = 0; i < xkb->names->num_key_aliases; ++i) {
        const XkbKeyAliasRec& alias = xkb->names->key_aliases[i];
        if (NameView(alias.alias) == name) {
            return keyOf(NameView(alias.real));
        }
    }
    return 0;
}

}  // namespace velmor::platform
