/*
 * Checks the two-way mapping between 16-bit virtual key codes and place names.
 * KeyPlaceOfVirtualKey gives an optional place for a code, and VirtualKeyOfKeyPlace gives a code
 * for a place, or 0 when none matches. Two tests scan the whole 16-bit range: one counts the
 * mapped codes and the other checks that each place survives a trip to a code and back. The
 * remaining tests check listed rows in each direction.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/virtual_key_map.h"

namespace velmor {
namespace {

// The 104 keys of the table and the ISO key left of Z.
TEST(VirtualKeyMapTest, HoldsOneHundredAndFiveKeysEachWithItsOwnCode) {
    int mapped = 0;
    // The counter is an int so the loop can reach 0xFFFF and stop; a uint16_t counter would wrap
    // to 0 and never end.
    for (int key = 0; key <= 0xFFFF; ++key) {
        mapped += KeyPlaceOfVirtualKey(static_cast<uint16_t>(key)).has_value() ? 1 : 0;
    }
    EXPECT_EQ(mapped, 105);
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
        {174, "VOL-"}, {173, "MUTE"}, {226, "LSGT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyPlaceOfVirtualKey(c.key), std::optional<std::string_view>(c.place)) << c.key;
    }
    // These are unmapped neighbours of mapped runs: 124 follows FK12 at 123, and 108 lies between
    // KPAD at 107 and KPSU at 109.
    EXPECT_FALSE(KeyPlaceOfVirtualKey(124).has_value());
    EXPECT_FALSE(KeyPlaceOfVirtualKey(108).has_value());
}

// Where several codes share a place, the reverse lookup gives the smallest: LFSH comes from both
// 16 and 160 and returns 16. Unknown, empty and over-long names all give 0.
TEST(VirtualKeyMapTest, PlacesMapBackToTheSmallestCode) {
    const struct {
        const char* place;
        uint16_t key;
    } cases[] = {{"LFSH", 16}, {"RTSH", 161}, {"LCTL", 17}, {"LALT", 18},  {"RALT", 165},
                 {"LWIN", 91}, {"AC01", 65},  {"KP1", 97},  {"LSGT", 226}, {"AC11", 222},
                 {"LVL3", 0},  {"", 0},       {"AC01x", 0}};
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
        // The trip need not return the same code: 160 gives LFSH, LFSH gives 16, and 16 gives LFSH
        // again.
        EXPECT_EQ(KeyPlaceOfVirtualKey(VirtualKeyOfKeyPlace(*place)), place) << key;
    }
    EXPECT_EQ(places.size(), 102u);  // 16/160, 17/162 and 18/164 share their places
}

}  // namespace
}  // namespace velmor
