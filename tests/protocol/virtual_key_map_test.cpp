/*
 * Checks the table that links 16-bit virtual key codes to short key-place names, in both
 * directions, and the lookup that says which keypad key a code types and under which Num Lock
 * state. Several tests scan all 65,536 codes, so the counts and round trips cover the whole table
 * rather than sampled rows.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/virtual_key_map.h"

namespace velmor {
namespace {

// The 104 keys of the table, the ISO key left of Z and Num Lock, Scroll Lock, Print,
// Pause and Menu.
TEST(VirtualKeyMapTest, HoldsOneHundredAndTenKeysEachWithItsOwnCode) {
    // Counts codes that have a place across the full 16-bit range; the full scan is why 110 pins
    // the table's exact size.
    int mapped = 0;
    for (int key = 0; key <= 0xFFFF; ++key) {
        mapped += KeyPlaceOfVirtualKey(static_cast<uint16_t>(key)).has_value() ? 1 : 0;
    }
    EXPECT_EQ(mapped, 110);
}

TEST(VirtualKeyMapTest, MapsEveryRowOfTheTableToItsPlace) {
    const struct {
        uint16_t key;
        const char* place;
    } cases[] = {
        {65, "AC01"},  {66, "AB05"},  {81, "AD01"},  {89, "AD06"},  {90, "AB01"},  {48, "AE10"},
        {49, "AE01"},  {57, "AE09"},  {13, "RTRN"},  {9, "TAB"},    {32, "SPCE"},  {8, "BKSP"},
        {27, "ESC"},   {46, "DELE"},  {45, "INS"},   {36, "HOME"},  {35, "END"},   {33, "PGUP"},
        {34, "PGDN"},  {37, "LEFT"},  {38, "UP"},    {39, "RGHT"},  {40, "DOWN"},  {20, "CAPS"},
        {16, "LFSH"},  {160, "LFSH"}, {161, "RTSH"}, {17, "LCTL"},  {163, "RCTL"}, {18, "LALT"},
        {165, "RALT"}, {91, "LWIN"},  {92, "RWIN"},  {186, "AC10"}, {187, "AE12"}, {188, "AB08"},
        {189, "AE11"}, {190, "AB09"}, {191, "AB10"}, {192, "TLDE"}, {219, "AD11"}, {220, "BKSL"},
        {221, "AD12"}, {222, "AC11"}, {112, "FK01"}, {123, "FK12"}, {96, "KP0"},   {105, "KP9"},
        {110, "KPDL"}, {106, "KPMU"}, {107, "KPAD"}, {109, "KPSU"}, {111, "KPDV"}, {175, "VOL+"},
        {174, "VOL-"}, {173, "MUTE"}, {226, "LSGT"}, {144, "NMLK"}, {145, "SCLK"}, {44, "PRSC"},
        {19, "PAUS"},  {93, "COMP"},
    };
    // Several codes can share one place, as 16 and 160 both give LFSH. Codes 124 and 108 have no
    // place.
    for (const auto& c : cases) {
        EXPECT_EQ(KeyPlaceOfVirtualKey(c.key), std::optional<std::string_view>(c.place)) << c.key;
    }
    EXPECT_FALSE(KeyPlaceOfVirtualKey(124).has_value());
    EXPECT_FALSE(KeyPlaceOfVirtualKey(108).has_value());
    // Clear has no place of its own: the keypad's 5 types it without Num Lock.
    EXPECT_FALSE(KeyPlaceOfVirtualKey(12).has_value());
}

// Where several codes share a place, the reverse lookup returns the smallest, so LFSH gives 16
// rather than 160. An unknown name, an empty one or a known name with extra characters gives 0,
// and KPEN maps to 13 although 13 itself maps to RTRN.
TEST(VirtualKeyMapTest, PlacesMapBackToTheSmallestCode) {
    const struct {
        const char* place;
        uint16_t key;
    } cases[] = {{"LFSH", 16},  {"RTSH", 161}, {"LCTL", 17}, {"LALT", 18},
                 {"RALT", 165}, {"LWIN", 91},  {"AC01", 65}, {"KP1", 97},
                 {"LSGT", 226}, {"AC11", 222}, {"LVL3", 0},  {"", 0},
                 {"AC01x", 0},  {"KPEN", 13},  {"KP5", 101}, {"COMP", 93}};
    for (const auto& c : cases) {
        EXPECT_EQ(VirtualKeyOfKeyPlace(c.place), c.key) << c.place;
    }
}

TEST(VirtualKeyMapTest, EveryPlaceRoundTrips) {
    std::set<std::string_view> places;
    for (int key = 0; key <= 0xFFFF; ++key) {
        const auto place = KeyPlaceOfVirtualKey(static_cast<uint16_t>(key));
        if (!place) {
            continue;
        }
        places.insert(*place);
        // Compares places, not codes: 160 maps to LFSH, LFSH maps back to 16, and 16 again gives
        // LFSH.
        EXPECT_EQ(KeyPlaceOfVirtualKey(VirtualKeyOfKeyPlace(*place)), place) << key;
    }
    EXPECT_EQ(places.size(), 107u);  // 16/160, 17/162 and 18/164 share their places
}

// The codes that say what a keypad key types, and the Num Lock state that types it.
TEST(VirtualKeyMapTest, KeypadDigitsAndClearNameTheirKeypadKeyAndNumLockState) {
    const struct {
        uint16_t key;
        std::optional<KeypadKey> keypad;
    } cases[] = {
        {96, KeypadKey{"KP0", true}},
        {101, KeypadKey{"KP5", true}},
        {105, KeypadKey{"KP9", true}},
        {110, KeypadKey{"KPDL", true}},
        {12, KeypadKey{"KP5", false}},
        {106, std::nullopt},
        {36, std::nullopt},
        {13, std::nullopt},
        {95, std::nullopt},
    };
    // Codes 96 to 105 and 110 name their keypad key with Num Lock on, and 12 names KP5 with it
    // off. Code 106 has the place KPMU yet no keypad entry, and 36, 13 and 95 have no keypad entry
    // either.
    for (const auto& c : cases) {
        const std::optional<KeypadKey> keypad = KeypadKeyOfVirtualKey(c.key);
        ASSERT_EQ(keypad.has_value(), c.keypad.has_value()) << c.key;
        if (keypad) {
            EXPECT_EQ(keypad->place, c.keypad->place) << c.key;
            EXPECT_EQ(keypad->numLock, c.keypad->numLock) << c.key;
        }
    }
}

}  // namespace
}  // namespace velmor
