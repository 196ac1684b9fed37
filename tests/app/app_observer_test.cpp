#include "app/app_observer.h"

#include <gtest/gtest.h>

#include "records/address_book.h"
#include "tests/support/temp_dir.h"
#include "viewer/viewer_session.h"

namespace velmor::app {
namespace {

uint64_t LastConnected(AddressBook& book, const std::string& deviceId) {
    for (const auto& entry : book.Snapshot()) {
        if (entry.deviceId == deviceId)
            return entry.lastConnected;
    }
    return 0;
}

// A saved device counts as connected whenever a session to it joins, also when its ID
// was typed (with or without blanks) or its address dialled rather than picked from the
// list, and when it is saved by its ID and was dialled by its address, once its host has
// told its ID; a device no session reached keeps "never".
TEST(AppObserverTest, EveryJoinedSessionStampsItsSavedDevice) {
    test::TempDir folder;
    AddressBook book(folder / "devices.dat");
    ASSERT_TRUE(book.Save("123456789", "Office PC", ""));
    ASSERT_TRUE(book.Save("10.0.0.9", "Lab", ""));
    ASSERT_TRUE(book.Save("555 666 775", "Reached by address", ""));
    ASSERT_TRUE(book.Save("987654321", "Never", ""));
    AppObserver observer;
    observer.StampConnectionsIn(book);
    const struct {
        const char* dialled;
        const char* target;
        uint32_t hostTold;
        const char* saved;
    } cases[] = {
        {"123 456 789", "192.168.1.20", 123456789, "123456789"},
        {"", "10.0.0.9", 0, "10.0.0.9"},
        {"10.0.0.20", "10.0.0.20", 555666775, "555 666 775"},
    };
    for (const auto& c : cases) {
        auto session = std::make_shared<ViewerSession>();
        session->dialledText = c.dialled;
        session->target = c.target;
        observer.OnSessionJoined(session);
        if (c.hostTold != 0) {
            session->hostDeviceId = c.hostTold;
            observer.OnSessionHostIdentified(session);
        }
        EXPECT_GT(LastConnected(book, c.saved), 0u) << c.saved;
    }
    EXPECT_EQ(LastConnected(book, "987654321"), 0u);
    AddressBook reread(folder / "devices.dat");
    EXPECT_GT(LastConnected(reread, "123456789"), 0u) << "the stamp is saved";
}

}  // namespace
}  // namespace velmor::app
