#pragma once

#include "app/dashboard/dashboard_stores.h"
#include "foundation/connection_history.h"
#include "records/address_book.h"

namespace velmor::test {

// The dashboard's stores where the application keeps them, in the data folder of the
// HOME in force when this is built (a test's temporary one).
struct DataFolderStores {
    ConnectionHistory history{ConnectionHistory::DataFolderFile()};
    AddressBook book{AddressBook::DataFolderFile()};

    app::DashboardStores Stores() { return {history, book}; }
};

}  // namespace velmor::test
