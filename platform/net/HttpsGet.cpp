/*
 * Performs an HTTPS GET as a chain of single hops on one libcurl handle, with libcurl told not to
 * follow redirects itself. During a hop the callbacks record what they learn in a shared Hop and
 * pass the final response to the handler as it arrives. Once curl_easy_perform returns, httpsGet
 * reads the Hop to tell a handler's refusal, a redirect to offer and a finished response apart.
 * The transfer and the handler calls run on the calling thread.
 */
#include "platform/net/HttpsGet.h"

#include <curl/curl.h>

#include <strings.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace net {

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool append(List& list, const std::string& item) {
    curl_slist* grown = curl_slist_append(list.get(), item.c_str());
    if (!grown) return false;
    // Appending to a non-empty list returns the same head, so ownership is dropped before the
    // pointer is stored again; reset alone would free the list it was being given. On failure the
    // old list stays owned.
    list.release();
    list.reset(grown);
    return true;
}

// State of one hop of the transfer, seen by libcurl's callbacks.
struct Hop {
    CURL* curl = nullptr;
    HttpsHandler* handler = nullptr;
    const std::atomic<bool>* abort = nullptr;
    bool hasLocation = false;
    bool redirecting = false;
    bool responded = false;
    bool stopped = false;
};

// Header lines from libcurl are not null-terminated, so the length is checked before comparing.
bool lineIs(const char* line, std::size_t length, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return length >= n && ::strncasecmp(line, prefix, n) == 0;
}

std::size_t onHeader(char* line, std::size_t size, std::size_t count, void* user) {
    Hop& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    if (lineIs(line, length, "HTTP/")) {
        // A new response begins (after an interim one): forget the last one's headers.
        hop.hasLocation = false;
        return length;
    }
    if (lineIs(line, length, "location:")) hop.hasLocation = true;
    const bool endOfHeaders =
        (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
    if (!endOfHeaders) return length;

    long status = 0;
    curl_easy_getinfo(hop.curl, CURLINFO_RESPONSE_CODE, &status);
    // An interim response such as 100: the real one follows with its own status line.
    if (status >= 100 && status < 200) return length;
    // A 3xx without Location, such as a plain 304, is not a redirect here and goes to the handler
    // as a final response.
    if (status >= 300 && status < 400 && hop.hasLocation) {
        hop.redirecting = true;
        return length;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(hop.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    hop.responded = true;
    if (!hop.handler->onResponse(status, static_cast<long long>(announced))) {
        hop.stopped = true;
        // Returning fewer bytes than given makes libcurl fail the transfer; the stopped flag lets
        // httpsGet tell this from a real error.
        return 0;
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    Hop& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    if (hop.redirecting) return length;  // a redirect's own body is never used
    if (!hop.handler->onData(data, length)) {
        hop.stopped = true;
        return 0;
    }
    return length;
}

// libcurl calls this during the transfer, also while no data arrives; a non-zero result ends it
// with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const Hop& hop = *static_cast<const Hop*>(user);
    return hop.abort && hop.abort->load(std::memory_order_relaxed) ? 1 : 0;
}

HttpsResult transportError(std::string text) {
    HttpsResult result;
    result.outcome = HttpsResult::Outcome::TransportError;
    result.error = std::move(text);
    return result;
}

HttpsResult outcome(HttpsResult::Outcome value) {
    HttpsResult result;
    result.outcome = value;
    return result;
}

}  // namespace

void initialiseHttps() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpsResult httpsGet(const HttpsRequest& request, HttpsHandler& handler, const std::atomic<bool>* abort) {
    initialiseHttps();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return transportError("could not start a transfer");
    CURL* c = curl.get();

    List headers, connectTo;
    for (const std::string& header : request.headers)
        if (!append(headers, header)) return transportError("out of memory");
    if (!request.connectTo.empty() && !append(connectTo, request.connectTo))
        return transportError("out of memory");

    char errorText[CURL_ERROR_SIZE] = {};
    Hop hop;
    hop.curl = c;
    hop.handler = &handler;
    hop.abort = abort;

    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
        // Without this, libcurl's default certificate directory could still be consulted beside
        // the given bundle.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts this in whole seconds, so milliseconds round up: 6500 gives 7, and 0 still
    // gives 1.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (request.idleTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    // The progress callback, and with it the abort flag, works only with this switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        const long elapsedMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        // One budget covers all hops: with 8000 ms in total and 3000 spent, the next hop gets
        // 5000. Zero must not reach libcurl, which takes it as no limit.
        const long leftMs = request.totalTimeoutMs - elapsedMs;
        if (leftMs <= 0) return transportError("timed out");
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, leftMs);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        // The Hop outlives each pass, so a flag left from a redirect would make the next response
        // look like one too.
        hop.hasLocation = hop.redirecting = hop.responded = hop.stopped = false;
        errorText[0] = '\0';

        const CURLcode code = curl_easy_perform(c);
        // Checked before the code, because a handler's stop shows up there as an ordinary write
        // error.
        if (hop.stopped) return outcome(HttpsResult::Outcome::StoppedByHandler);
        if (code == CURLE_ABORTED_BY_CALLBACK) return outcome(HttpsResult::Outcome::Aborted);
        if (code != CURLE_OK) return transportError(errorText[0] ? errorText : curl_easy_strerror(code));

        if (!hop.redirecting) {
            // The transfer succeeded without onHeader seeing the end of a final header block; the
            // handler still gets a status, with the length unknown.
            if (!hop.responded) {
                long status = 0;
                curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
                if (!handler.onResponse(status, -1)) return outcome(HttpsResult::Outcome::StoppedByHandler);
            }
            return outcome(HttpsResult::Outcome::Completed);
        }
        char* target = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
        if (!target) return transportError("redirect without a usable address");
        // With maxRedirects 5, five targets are offered and a sixth redirect fails before the
        // handler is asked.
        if (redirects >= request.maxRedirects) return transportError("too many redirects");
        std::string next(target);
        if (!handler.onRedirect(next)) return outcome(HttpsResult::Outcome::StoppedByHandler);
        url = std::move(next);
    }
}

}  // namespace net
