// libcurl is opened on first use instead of being linked: it and the thirty
// libraries it pulls in (TLS, Kerberos, LDAP, ...) cost around ten
// milliseconds of loading and relocation at the start of every command,
// while only rule updates and downloads ever fetch anything.  These are the
// curl functions the program calls; each forwards to the library's own.  A
// new curl call needs a line here, else the program does not link.  Other
// systems link libcurl as usual.

#ifdef TARNWICK_CURL_AT_RUNTIME

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

// curl's prototypes end their named parameters with an enum, which clang
// warns about for va_start; curl's enums are int-sized, so it is sound.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct curlLib {
  void* handle = nullptr;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  void (*free)(void*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
};

template <typename F>
bool bind(void* handle, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  return fn != nullptr;
}

std::string& loadError() {
  static std::string e;
  return e;
}

// Null when the library or one of its functions is missing: every call then
// fails the way curl reports running out of resources.
const curlLib* lib() {
  static curlLib l;
  static const curlLib* ready = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = dlerror();
      loadError() = why ? why : kLibrary;
      return;
    }
    bool ok = bind(h, l.global_init, "curl_global_init") && bind(h, l.easy_init, "curl_easy_init") &&
              bind(h, l.easy_setopt, "curl_easy_setopt") && bind(h, l.easy_perform, "curl_easy_perform") &&
              bind(h, l.easy_cleanup, "curl_easy_cleanup") && bind(h, l.easy_getinfo, "curl_easy_getinfo") &&
              bind(h, l.easy_strerror, "curl_easy_strerror") && bind(h, l.slist_append, "curl_slist_append") &&
              bind(h, l.slist_free_all, "curl_slist_free_all") && bind(h, l.free, "curl_free") &&
              bind(h, l.url, "curl_url") && bind(h, l.url_cleanup, "curl_url_cleanup") &&
              bind(h, l.url_get, "curl_url_get") && bind(h, l.url_set, "curl_url_set");
    if (!ok) {
      loadError() = std::string(kLibrary) + " lacks a function this program calls";
      dlclose(h);
      return;
    }
    l.handle = h;
    ready = &l;
  });
  return ready;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  auto* l = lib();
  return l ? l->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  auto* l = lib();
  return l ? l->easy_init() : nullptr;
}

// The argument's type follows from the option's range, as in curl itself.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  auto* l = lib();
  if (!l) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = l->easy_setopt(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = l->easy_setopt(curl, option, va_arg(ap, void*));  // data and function pointers
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = l->easy_setopt(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = l->easy_setopt(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* curl) {
  auto* l = lib();
  return l ? l->easy_perform(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
  if (auto* l = lib()) l->easy_cleanup(curl);
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  auto* l = lib();
  if (!l) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = l->easy_getinfo(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  auto* l = lib();
  return l ? l->easy_strerror(code) : "the HTTP library (libcurl) could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  auto* l = lib();
  return l ? l->slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (auto* l = lib()) l->slist_free_all(list);
}

void curl_free(void* p) {
  if (auto* l = lib()) l->free(p);
}

CURLU* curl_url(void) {
  auto* l = lib();
  return l ? l->url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (auto* l = lib()) l->url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  auto* l = lib();
  return l ? l->url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  auto* l = lib();
  return l ? l->url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"

namespace tarnwick::util {

std::string httpUnavailable() {
  if (lib()) return {};
  return "the HTTP library cannot be loaded: " + loadError();
}

}  // namespace tarnwick::util

#else

namespace tarnwick::util {

std::string httpUnavailable() { return {}; }

}  // namespace tarnwick::util

#endif  // TARNWICK_CURL_AT_RUNTIME
