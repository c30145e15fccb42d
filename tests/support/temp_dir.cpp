/*
 * Creates a uniquely named folder with mkdtemp when constructed and removes it recursively when
 * destroyed.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sorvanta::test {

TempDir::TempDir(std::string_view label, const std::filesystem::path& parent) {
    const auto under = parent.empty() ? std::filesystem::temp_directory_path() : parent;
    std::string pattern = (under / (std::string(label) + "-XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in pattern's own buffer, so pattern then names the
    // folder it created.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace sorvanta::test
