// Where the portable cmake/clang toolchain ("cmake-clang-v1") is published:
// a code-hosting service's repository of releases. The addresses are
// settings: DUNMARK_RELEASE_SITE (the site, default https://github.com),
// DUNMARK_RELEASE_API (its API, default https://api.github.com) and
// DUNMARK_RELEASE_OWNER (the repository's owner).
#pragma once

#include <cstdlib>
#include <string>

namespace dunmark {

inline const char kRepository[] = "dunmark-toolchains";
inline const char kAsset[] = "cmake-clang-v1-linux-x64.zip";

inline std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : fallback;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

inline std::string owner() { return setting("DUNMARK_RELEASE_OWNER", "ardenfall-port"); }
// "owner/dunmark-toolchains", as the wizard labels its link.
inline std::string repository_label() { return owner() + "/" + kRepository; }
inline std::string repository_url() {
  return setting("DUNMARK_RELEASE_SITE", "https://github.com") + "/" + repository_label();
}
inline std::string releases_url() { return repository_url() + "/releases"; }
// The latest release's asset, and the SHA-256 published beside it
// ("<hex digits>  <asset name>").
inline std::string asset_url() { return repository_url() + "/releases/latest/download/" + kAsset; }
inline std::string asset_digest_url() { return asset_url() + ".sha256"; }
// The API document of the latest release (its "tag_name").
inline std::string latest_release_url() {
  return setting("DUNMARK_RELEASE_API", "https://api.github.com") + "/repos/" + repository_label() +
         "/releases/latest";
}

}  // namespace dunmark
