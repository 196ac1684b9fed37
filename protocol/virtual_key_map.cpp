/*
 * Builds, on first use, one table from Windows virtual-key codes to XKB key names. The table comes
 * from four runs of consecutive codes plus a list of single keys, and lookups go both ways. The
 * reverse map is derived from the forward one on the first reverse lookup and keeps the smallest
 * code for each name. Names missing from it fall back to a short list of keys that send another
 * key's code. Keypad queries reuse the forward table for the digits and the decimal sign.
 */
#include "protocol/virtual_key_map.h"

#include <array>
#include <unordered_map>
#include <utility>

namespace velmor {
namespace {

using KeyPlaces = std::unordered_map<uint16_t, std::string_view>;

// Letters A to Z, in code order, at their places on a US keyboard.
constexpr std::array<std::string_view, 26> kLetterPlaces = {
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
    "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
    "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
// Digits 0 to 9 of the main rows.
constexpr std::array<std::string_view, 10> kDigitPlaces = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                                           "AE05", "AE06", "AE07", "AE08", "AE09"};
// F1 to F12, placed from code 112.
constexpr std::array<std::string_view, 12> kFunctionPlaces = {
    "FK01", "FK02", "FK03", "FK04", "FK05", "FK06", "FK07", "FK08", "FK09", "FK10", "FK11", "FK12"};
constexpr std::array<std::string_view, 10> kKeypadDigitPlaces = {"KP0", "KP1", "KP2", "KP3", "KP4",
                                                                 "KP5", "KP6", "KP7", "KP8", "KP9"};

// Puts places[i] at code firstKey + i. Because emplace never replaces an existing key, the first
// entry for a code wins over any later run or single entry.
template <size_t N>
void AddRun(KeyPlaces& map, uint16_t firstKey, const std::array<std::string_view, N>& places) {
    for (size_t i = 0; i < N; ++i) {
        map.emplace(static_cast<uint16_t>(firstKey + i), places[i]);
    }
}

const KeyPlaces& VkToPlace() {
    // A function-local static, initialized once and safely even under concurrent first calls.
    static const KeyPlaces map = [] {
        KeyPlaces m;
        // Code ranges: letters 65 to 90 (65 gives "AC01", 90 gives "AB01"), digits 48 to 57, F
        // keys 112 to 123, keypad digits 96 to 105.
        AddRun(m, 65, kLetterPlaces);
        AddRun(m, 48, kDigitPlaces);
        AddRun(m, 112, kFunctionPlaces);
        AddRun(m, 96, kKeypadDigitPlaces);
        const std::pair<uint16_t, std::string_view> single[] = {
            {13, "RTRN"},
            {9, "TAB"},
            {32, "SPCE"},
            {8, "BKSP"},
            {27, "ESC"},
            {46, "DELE"},
            {45, "INS"},
            {36, "HOME"},
            {35, "END"},
            {33, "PGUP"},
            {34, "PGDN"},
            {37, "LEFT"},
            {38, "UP"},
            {39, "RGHT"},
            {40, "DOWN"},
            {20, "CAPS"},
            {16, "LFSH"},
            {160, "LFSH"},
            {161, "RTSH"},
            {17, "LCTL"},
            {162, "LCTL"},
            {163, "RCTL"},
            {18, "LALT"},
            {164, "LALT"},
            {165, "RALT"},
            {91, "LWIN"},
            {92, "RWIN"},
            {186, "AC10"},
            {187, "AE12"},
            {188, "AB08"},
            {189, "AE11"},
            {190, "AB09"},
            {191, "AB10"},
            {192, "TLDE"},
            {219, "AD11"},
            {220, "BKSL"},
            {221, "AD12"},
            {222, "AC11"},
            {110, "KPDL"},
            {106, "KPMU"},
            {107, "KPAD"},
            {109, "KPSU"},
            {111, "KPDV"},
            {144, "NMLK"},
            {145, "SCLK"},
            {44, "PRSC"},
            {19, "PAUS"},
            {93, "COMP"},
            {175, "VOL+"},
            {174, "VOL-"},
            {173, "MUTE"},
            // The ISO key left of Z, which US keyboards lack; a peer that does not know
            // the code ignores it.
            {226, "LSGT"},
        };
        // Several codes can share one name, such as 16 and 160 both giving "LFSH". No code is
        // repeated, so every pair is inserted.
        for (const auto& [key, place] : single) {
            m.emplace(key, place);
        }
        return m;
    }();
    return map;
}

// Keys that send the code of a key elsewhere: the keypad's Enter is Enter.
constexpr std::pair<std::string_view, uint16_t> kSecondPlaces[] = {{"KPEN", 13}};

// Code 12, the key the header calls Clear.
constexpr uint16_t kKeypadClear = 12;

}  // namespace

std::optional<KeypadKey> KeypadKeyOfVirtualKey(uint16_t virtualKey) {
    // Codes 96 to 105 and 110 are all in the forward table, so dereferencing the lookup is
    // defined. Removing any of them from the table would make this undefined.
    if ((virtualKey >= 96 && virtualKey <= 105) || virtualKey == 110) {
        return KeypadKey{*KeyPlaceOfVirtualKey(virtualKey), true};
    }
    if (virtualKey == kKeypadClear) {
        // Clear types what the keypad's 5 types with Num Lock off.
        return KeypadKey{"KP5", false};
    }
    return std::nullopt;
}

std::optional<std::string_view> KeyPlaceOfVirtualKey(uint16_t virtualKey) {
    const KeyPlaces& map = VkToPlace();
    const auto found = map.find(virtualKey);
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}

uint16_t VirtualKeyOfKeyPlace(std::string_view keyName) {
    // Built once from the forward map. unordered_map iteration order is unspecified, so the
    // smallest code is chosen explicitly rather than by insertion order.
    static const std::unordered_map<std::string_view, uint16_t> reverse = [] {
        std::unordered_map<std::string_view, uint16_t> r;
        for (const auto& [key, place] : VkToPlace()) {
            const auto [slot, inserted] = r.emplace(place, key);
            // For example, "LFSH" arrives from 16 and 160 in either order and keeps 16.
            if (!inserted && key < slot->second) {
                slot->second = key;
            }
        }
        return r;
    }();
    const auto found = reverse.find(keyName);
    if (found != reverse.end()) {
        return found->second;
    }
    // Consulted only for names the main table lacks. "KPEN" yields 13, Enter's code, while the
    // reverse of 13 is still "RTRN".
    for (const auto& [place, key] : kSecondPlaces) {
        if (place == keyName) {
            return key;
        }
    }
    // No entry in the table uses code 0, so 0 can mean "no key".
    return 0;
}

}  // namespace velmor
