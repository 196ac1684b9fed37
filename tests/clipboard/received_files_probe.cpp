// A receiving application reduced to its files: "receive PAYLOAD" receives the files
// payload in the file PAYLOAD into the receive folder of $HOME, as a session would;
// "start" does what the application does with received files as it starts.
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "clipboard/file_list_payload.h"
#include "clipboard/receive_folder.h"

int main(int argc, char** argv) {
    using namespace velmor;
    if (argc == 2 && std::string_view(argv[1]) == "start") {
        SweepReceiveFolderAtStart();
        return 0;
    }
    if (argc != 3 || std::string_view(argv[1]) != "receive") {
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> body((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    ReceivedFilesGate gate;
    return ReceiveFiles(body, ReceiveFolder(), gate, 1).placed.empty() ? 1 : 0;
}
