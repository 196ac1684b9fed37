#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Bounds of one HTTP request. Only http and https are spoken, also after a redirect.
struct HttpLimits {
    long connectSeconds = 10;
    // The whole request; 0 for no limit beyond the stall rule.
    long totalSeconds = 0;
    // A transfer that moves no byte for this long ends.
    long stallSeconds = 30;
    // A response body larger than this ends the transfer.
    uint64_t maxBodyBytes = 1 << 20;
};

struct HttpResult {
    // False when no complete response arrived; `error` then says why.
    bool completed = false;
    long status = 0;
    std::string error;
};

// Received bytes so far and the announced total (0 when unknown).
using HttpProgress = std::function<void(uint64_t received, uint64_t total)>;

// GET `url`, the body into `body`.
HttpResult HttpGet(const std::string& url, const HttpLimits& limits, std::string& body);

// GET `url`, the body written to `fd` from its current position; `progress`, when set,
// runs on the calling thread as bytes arrive.
HttpResult HttpDownload(const std::string& url, const HttpLimits& limits, int fd,
                        const HttpProgress& progress);

// POST `body` to `url` with extra header lines ("Name: value").
HttpResult HttpPost(const std::string& url, const HttpLimits& limits,
                    const std::vector<std::string>& headers, std::string_view body);

// `text` with every byte outside the unreserved set percent-encoded, for a query value.
std::string PercentEncoded(std::string_view text);

}  // namespace velmor
