/*
 * Fills a table of libcurl function pointers on first use and gives every caller the same table.
 * load_once() runs load(), which opens the library, resolves the entry points and then starts
 * libcurl through the table it has just filled. A std::runtime_error from any of these steps is
 * remembered, so a failed load is not tried again.
 */
#include "platform/service/curl_library.h"

#include <stdexcept>
#include <string>

#include "platform/runtime_library.h"

namespace corvane {
namespace {

// The soname the program was built against; it has not changed since libcurl 7.16.
constexpr const char* kLibraryName = "libcurl.so.4";

CurlLibrary load() {
    // Never unloaded: the library keeps global state (TLS, connection caches) for the program's lifetime.
    void* library = open_runtime_library(kLibraryName, "The network library");
    CurlLibrary curl{};
    // The auto& parameter lets resolve_symbol() cast to the field's own type; a name paired with
    // the wrong field would still compile.
    const auto resolve = [library](const char* name, auto& function) {
        resolve_symbol(library, kLibraryName, name, function);
    };
    resolve("curl_global_init", curl.global_init);
    resolve("curl_easy_init", curl.easy_init);
    resolve("curl_easy_cleanup", curl.easy_cleanup);
    resolve("curl_easy_reset", curl.easy_reset);
    resolve("curl_easy_setopt", curl.easy_setopt);
    resolve("curl_easy_getinfo", curl.easy_getinfo);
    resolve("curl_easy_perform", curl.easy_perform);
    resolve("curl_easy_strerror", curl.easy_strerror);
    resolve("curl_slist_append", curl.slist_append);
    resolve("curl_slist_free_all", curl.slist_free_all);
    resolve("curl_mime_init", curl.mime_init);
    resolve("curl_mime_free", curl.mime_free);
    resolve("curl_mime_addpart", curl.mime_addpart);
    resolve("curl_mime_name", curl.mime_name);
    resolve("curl_mime_data", curl.mime_data);
    resolve("curl_mime_filename", curl.mime_filename);
    resolve("curl_mime_type", curl.mime_type);
    resolve("curl_getdate", curl.getdate);
    // Comes after the lookups because it and the failure text call through the table; no caller
    // gets the table before it has succeeded.
    const CURLcode init = curl.global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK)
        throw std::runtime_error("The network library could not start: " +
                                 std::string(curl.easy_strerror(init)));
    return curl;
}

}  // namespace

const CurlLibrary& curl_library() {
    return load_once(&load);
}

}  // namespace corvane
