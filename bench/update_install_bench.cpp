// What an update costs per megabyte: downloading a 16 MiB package from a loopback HTTP
// server, hashing it and unpacking it (the updater's own steps on one descriptor),
// beside the curl and sha256sum programs downloading and hashing the same file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "records/http_client.h"
#include "records/package_unpacker.h"
#include "records/update_installer.h"
#include "tests/records/package_builder.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
// 16 << 20 is 16,777,216 bytes of program content, which are then packed.
constexpr size_t kPackageBytes = 16 << 20;

// Built once and shared by both benchmarks, so both download the same package from the same
// loopback server.
struct PackageServer {
    PackageServer() {
        // A fixed seed gives every run the same bytes.
        std::mt19937 random(7);
        std::string program(kPackageBytes, '\0');
        for (char& c : program) {
            c = static_cast<char>(random());  // incompressible, like a stripped program
        }
        package = velmor::test::PackageBuilder()
                      .File("Velmor Remote/velmor-remote", program, 0755)
                      .Bytes();
        server.Serve("/p.tar.gz", package);
    }
    velmor::test::HttpTestServer server;
    std::string package;
};

PackageServer& Server() {
    // The package is built and the server started on the first call, which each benchmark makes
    // before its timed loop.
    static PackageServer server;
    return server;
}

void BM_DownloadHashUnpack(benchmark::State& state) {
    PackageServer& served = Server();
    velmor::test::TempDir dir;
    for (auto _ : state) {
        const fs::path staging = dir / "staging";
        fs::create_directory(staging);
        // O_EXCL requires a new file; the remove_all at the end of each iteration makes that hold
        // on the next one. O_RDWR lets the same descriptor be written by the download, then read
        // by the hash and the unpack.
        const int fd =
            open((staging / "package").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A 1 GiB body limit sits far above the package size, so the limit never cuts the download
        // short.
        const auto result = velmor::HttpDownload(
            served.server.Url("/p.tar.gz"), velmor::HttpLimits{.maxBodyBytes = 1u << 30}, fd, {});
        const std::string hash = velmor::update::HashOfFile(fd);
        fs::create_directory(staging / "unpacked");
        const bool unpacked = bool(velmor::update::UnpackPackage(fd, staging / "unpacked"));
        close(fd);
        // A failed iteration marks the benchmark with an error, but its staging directory is still
        // removed.
        if (!result.completed || hash.size() != 64 || !unpacked) {
            state.SkipWithError("the update steps failed");
        }
        fs::remove_all(staging);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * served.package.size()));
}
BENCHMARK(BM_DownloadHashUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlAndSha256sum(benchmark::State& state) {
    PackageServer& served = Server();
    velmor::test::TempDir dir;
    // curl writes over the same file in each iteration. && runs sha256sum only after a successful
    // download, and its output is discarded.
    const std::string command = "curl -s -o '" + (dir / "package").string() + "' '" +
                                served.server.Url("/p.tar.gz") + "' && sha256sum '" +
                                (dir / "package").string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl or sha256sum failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * served.package.size()));
}
BENCHMARK(BM_CurlAndSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
