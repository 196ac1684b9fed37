/*
 * Runs a small python3 HTTP server as a child process and talks to it only through files in a
 * temporary folder. The test writes the files the server serves and the redirects it answers. The
 * server writes the port it bound, and each POST it gets, as files the test reads. Both sides turn
 * a URL path into a file name by percent-encoding it, so one flat folder holds any path. The
 * server writes the port file and each POST's head file under a .tmp name and then renames it, so
 * a reader never sees half of one.
 */
#include "tests/support/http_test_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/hang_limit.h"

namespace velmor::test {
namespace fs = std::filesystem;
namespace {

// argv: files folder, redirects folder, posts folder, port file.
constexpr const char* kServerScript = R"PY(
import http.server, os, sys, urllib.parse
files, redirects, posts, port_file = sys.argv[1:5]

def local(root, url_path):
    name = urllib.parse.quote(urllib.parse.urlsplit(url_path).path, safe='')
    return os.path.join(root, name)

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def reply(self, status, body=b'', headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        redirect = local(redirects, self.path)
        if os.path.exists(redirect):
            with open(redirect) as f:
                return self.reply(302, headers=[('Location', f.read())])
        path = local(files, self.path)
        if not os.path.isfile(path):
            return self.reply(404, b'not here')
        with open(path, 'rb') as f:
            self.reply(200, f.read())
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        number = len(os.listdir(posts)) // 2
        stem = os.path.join(posts, '%06d' % number)
        with open(stem + '.body', 'wb') as f:
            f.write(body)
        with open(stem + '.head.tmp', 'w') as f:
            f.write(self.path + '\n')
            for name, value in self.headers.items():
                f.write(name.lower() + ': ' + value + '\n')
        os.rename(stem + '.head.tmp', stem + '.head')
        self.reply(200, b'ok')

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
)PY";

// Python's quote with safe='' keeps only letters, digits and _.-~ as they are, with upper-case hex
// for the rest. For example, "/a b?x=1" drops its query and becomes "%2Fa%20b".
std::string Quoted(const std::string& urlPath) {
    // Same naming as the script's local(): the path percent-encoded with no safe bytes.
    std::string path = urlPath.substr(0, urlPath.find('?'));
    std::string name;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : path) {
        // Cast to unsigned char first: isalnum on a negative char is undefined, and the shifts
        // below need 0 to 255.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '_' || c == '.' || c == '-' || c == '~') {
            name.push_back(c);
        } else {
            name += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
        }
    }
    return name;
}

}  // namespace

HttpTestServer::HttpTestServer() {
    for (const char* folder : {"files", "redirects", "posts"}) {
        fs::create_directory(dir_ / folder);
    }
    const fs::path portFile = dir_ / "port";
    if (!process_.Start({"python3", "-c", kServerScript, (dir_ / "files").string(),
                         (dir_ / "redirects").string(), (dir_ / "posts").string(),
                         portFile.string()})) {
        // A failed start leaves port_ at 0, which Port() reports as failure.
        return;
    }
    // Wait for the port file, which the server renames into place only after it has bound its
    // socket.
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (!fs::exists(portFile) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string text = ReadFile(portFile);
    port_ = text.empty() ? 0 : static_cast<uint16_t>(std::stoi(text));
}

std::string HttpTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::Serve(const std::string& path, std::string_view bytes) const {
    std::ofstream(dir_ / "files" / Quoted(path), std::ios::binary) << bytes;
}

void HttpTestServer::Redirect(const std::string& path, const std::string& location) const {
    std::ofstream(dir_ / "redirects" / Quoted(path)) << location;
}

std::vector<HttpTestServer::Request> HttpTestServer::Posts() const {
    std::vector<fs::path> heads;
    // Only .head files count. The server writes the body before it renames the head into place, so
    // every listed request has its whole body.
    for (const auto& item : fs::directory_iterator(dir_ / "posts")) {
        if (item.path().extension() == ".head") {
            heads.push_back(item.path());
        }
    }
    // Stems are zero-padded six-digit numbers, so name order is arrival order.
    std::sort(heads.begin(), heads.end());
    std::vector<Request> requests;
    for (const fs::path& head : heads) {
        Request request;
        std::istringstream lines(ReadFile(head));
        std::getline(lines, request.pathAndQuery);
        for (std::string line; std::getline(lines, line);) {
            // The server stored each header as a lower-cased name, ": " and the value, one per
            // line. A line without that separator is skipped.
            const auto colon = line.find(": ");
            if (colon != std::string::npos) {
                request.headers[line.substr(0, colon)] = line.substr(colon + 2);
            }
        }
        request.body = ReadFile(fs::path(head).replace_extension(".body"));
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace velmor::test
