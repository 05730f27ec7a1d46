#pragma once

#include <string>
#include <string_view>

#include "model/document.hpp"
#include "util/crypto.hpp"

namespace tarnwick::report {

// The self-contained HTML page of a document (styles, icon and script
// inline), ending in the integrity comment.
std::string HTML(const model::Document& doc);

// SHA-256 over the report text before its integrity comment, then one 0 byte.
util::Digest integritySum(std::string_view text);

// &, ', <, > and " as entities.
std::string esc(std::string_view s);

inline constexpr std::string_view kIntegrityMarker = "<!--tarnwick-integrity:sha256:";
inline constexpr std::string_view kPortalMarker = "<!--tarnwick-portal:";
// What verify says of an unchanged report, and what the report says of itself.
inline constexpr std::string_view kIntegrityUnchanged =
    "Integrity check: unchanged since generated (not proof of origin)";

}  // namespace tarnwick::report
