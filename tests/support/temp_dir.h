#pragma once
// A fresh folder for one test: created exclusively (mkdtemp, 0700) under
// `parent`, or by default $TMPDIR or the system's temporary folder, its name
// starting with `label`, and removed with everything in it when the object
// goes.
#include <filesystem>
#include <string_view>

namespace sorvanta::test {

class TempDir {
public:
    explicit TempDir(std::string_view label = "sorvanta-test", const std::filesystem::path& parent = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

}  // namespace sorvanta::test
