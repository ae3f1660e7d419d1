// libcurl, loaded when the first request needs it (platform/runtime_library.h). With the libraries
// it pulls in (TLS, Kerberos, LDAP, SSH, RTMP, ...) it doubled the dynamic linking and symbol lookups the
// window waited for before its first frame; a dictation's first request comes seconds later.
#pragma once

#include <curl/curl.h>

namespace corvane {

// The libcurl entry points the client uses, with the types of <curl/curl.h>.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_mime_init) mime_init;
    decltype(&::curl_mime_free) mime_free;
    decltype(&::curl_mime_addpart) mime_addpart;
    decltype(&::curl_mime_name) mime_name;
    decltype(&::curl_mime_data) mime_data;
    decltype(&::curl_mime_filename) mime_filename;
    decltype(&::curl_mime_type) mime_type;
    decltype(&::curl_getdate) getdate;
};

// Loads libcurl once (thread-safe) and runs curl_global_init. Throws std::runtime_error naming the library
// and the loader's reason when it or one of its entry points is missing; every later call throws the same.
const CurlLibrary& curl_library();

}  // namespace corvane
