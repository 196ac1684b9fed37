#pragma once

#include "foundation/connection_history.h"
#include "records/address_book.h"

namespace velmor::app {

// What the dashboard's lists show: the connection history and the saved devices. Both
// outlive the views that read them.
struct DashboardStores {
    ConnectionHistory& history;
    AddressBook& book;
};

}  // namespace velmor::app
