#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/io.hpp"

namespace tarnwick::util {

// A decompressing stream over src.  Concatenated gzip members read as one
// stream.  The header of the first member is read at once, so a stream that
// is not gzip fails here; src is borrowed and must outlive the result.
Result<StreamPtr> GzipReader(ReadCloser& src);

// Whole-buffer helpers (level 9 by default for writing).
Result<std::string> Gunzip(std::string_view data, size_t limit = SIZE_MAX);
std::string Gzip(std::string_view data, int level = 9);

}  // namespace tarnwick::util
