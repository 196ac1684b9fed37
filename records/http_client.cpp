/*
 * Runs single HTTP requests through libcurl's easy interface, with one handle per call. NewHandle
 * builds a handle bounded by HttpLimits. Fetch and HttpPost attach a BodySink, which WriteBody
 * fills with either a string or a file descriptor. Perform runs the transfer and turns libcurl's
 * outcome into an HttpResult. The body limit is applied twice: libcurl refuses a body whose
 * announced size is over maxBodyBytes, and WriteBody counts the bytes that actually arrive. Any
 * HTTP status, 404 included, counts as completed, so callers must check `status`.
 */
#include "records/http_client.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace velmor {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

CurlHandle NewHandle(const std::string& url, const HttpLimits& limits) {
    // Process-wide because libcurl's global set-up is, and must run once before any handle.
    static std::once_flag initialised;
    // call_once makes any concurrent first callers wait until curl_global_init has returned, so no
    // handle is created before it.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    // A null handle is handed back as it is; every caller turns it into "Could not start an HTTP
    // request."
    if (!curl) {
        return curl;
    }
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed for at most five hops. The two protocol lists above keep every hop on
    // http or https.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    // NOSIGNAL stops libcurl from using signals for its timeouts, so a request can run on any
    // thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.totalSeconds);
    // Read together with LOW_SPEED_TIME: a transfer that averages under 1 byte per second for
    // stallSeconds is aborted.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits.maxBodyBytes));
    return curl;
}

// A body larger than the limit without a Content-Length still ends the transfer.
struct BodySink {
    // Only one destination is used: `text` when it is not null, otherwise `fd`.
    std::string* text = nullptr;
    int fd = -1;
    // `received` counts every byte that libcurl offers, including the chunk that crosses the
    // limit.
    uint64_t received = 0;
    uint64_t limit = 0;
};

// Any return value other than `size * count` makes libcurl abort with a write error. Example: with
// a limit of 1048576, 1048000 bytes already received and a 1000-byte chunk, `received` becomes
// 1049000, which is over the limit, so the function returns 0. The bytes stored before that chunk
// stay in the string or file.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    sink->received += bytes;
    if (sink->received > sink->limit) {
        return 0;
    }
    if (sink->text != nullptr) {
        sink->text->append(data, bytes);
        return bytes;
    }
    // write() may store fewer bytes than asked, so it loops until the whole chunk is out, retrying
    // after EINTR.
    for (size_t done = 0; done < bytes;) {
        const ssize_t written = write(sink->fd, data + done, bytes - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write that stores nothing or fails for any reason other than EINTR aborts the
        // transfer, just as the limit does.
        if (written <= 0) {
            return 0;
        }
        done += static_cast<size_t>(written);
    }
    return bytes;
}

// libcurl passes the download total before the download count. The two upload counts are ignored,
// and returning 0 lets the transfer go on.
int ReportProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    const auto* progress = static_cast<const HttpProgress*>(user);
    (*progress)(static_cast<uint64_t>(received), static_cast<uint64_t>(total));
    return 0;
}

HttpResult Perform(CURL* handle) {
    // The buffer is zero-filled, so an empty first byte shows that libcurl wrote no detail of its
    // own.
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message);
    const CURLcode code = curl_easy_perform(handle);
    HttpResult result;
    if (code != CURLE_OK) {
        // libcurl's detailed text is preferred; otherwise the generic text for the code is used.
        result.error = message[0] != 0 ? message : curl_easy_strerror(code);
        return result;
    }
    result.completed = true;
    // After redirects this is the status of the last response received.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

// `sink` is held by value, and its address stays valid for libcurl because Perform finishes inside
// this call.
HttpResult Fetch(const std::string& url, const HttpLimits& limits, BodySink sink,
                 const HttpProgress* progress) {
    CurlHandle curl = NewHandle(url, limits);
    if (!curl) {
        return HttpResult{false, 0, "Could not start an HTTP request."};
    }
    // The limit always comes from `limits`, whatever the caller's BodySink held.
    sink.limit = limits.maxBodyBytes;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    // Progress is reported only when a callback exists and is not empty; otherwise libcurl's
    // progress meter stays off.
    if (progress != nullptr && *progress) {
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &ReportProgress);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, progress);
    }
    return Perform(curl.get());
}

}  // namespace

HttpResult HttpGet(const std::string& url, const HttpLimits& limits, std::string& body) {
    // The body is cleared first, so it holds only bytes received by this call, even after a
    // failure.
    body.clear();
    return Fetch(url, limits, BodySink{.text = &body}, nullptr);
}

HttpResult HttpDownload(const std::string& url, const HttpLimits& limits, int fd,
                        const HttpProgress& progress) {
    return Fetch(url, limits, BodySink{.fd = fd}, &progress);
}

HttpResult HttpPost(const std::string& url, const HttpLimits& limits,
                    const std::vector<std::string>& headers, std::string_view body) {
    std::string answer;
    CurlHandle curl = NewHandle(url, limits);
    if (!curl) {
        return HttpResult{false, 0, "Could not start an HTTP request."};
    }
    // The list is built by hand so that a failed append frees the lines already added. Only the
    // finished list is handed to HeaderList, which outlives Perform.
    curl_slist* lines = nullptr;
    for (const std::string& header : headers) {
        curl_slist* grown = curl_slist_append(lines, header.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(lines);
            return HttpResult{false, 0, "Could not start an HTTP request."};
        }
        lines = grown;
    }
    const HeaderList list(lines, &curl_slist_free_all);
    // The response body is read under the same size limit but then discarded; only the result is
    // returned.
    BodySink sink{.text = &answer, .limit = limits.maxBodyBytes};
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
    // libcurl does not copy POSTFIELDS, so `body` must stay valid until Perform returns. The
    // explicit size lets the body hold zero bytes and need no terminator.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    return Perform(curl.get());
}

std::string PercentEncoded(std::string_view text) {
    // On failure the result is an empty string, which cannot be told apart from encoding empty
    // input.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) {
        return {};
    }
    std::string encoded(escaped);
    curl_free(escaped);
    return encoded;
}

}  // namespace velmor
