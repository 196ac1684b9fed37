#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

// A plain HTTP server on 127.0.0.1 (python3's http.server) for the object's lifetime:
// it serves the files put in it, answers redirects set up by the test, and records
// every POST it receives.
class HttpTestServer {
  public:
    struct Request {
        std::string pathAndQuery;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    // Starts the server and waits (bounded) until it listens; Port() is 0 on failure.
    HttpTestServer();

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string Url(const std::string& path) const;
    // GET `path` answers `bytes` with status 200.
    void Serve(const std::string& path, std::string_view bytes) const;
    // GET `path` answers 302 to `location`.
    void Redirect(const std::string& path, const std::string& location) const;
    // The POSTs received so far, oldest first.
    std::vector<Request> Posts() const;

  private:
    TempDir dir_;
    ChildProcess process_;
    uint16_t port_ = 0;
};

}  // namespace velmor::test
