// A scratch directory for one test: new and empty under the system's temporary folder, and
// removed with everything in it when the object goes. The owner's rights on it are given back
// first, so a test may take them away to make the directory unwritable.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace korveld::test {

struct TempDir {
    TempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "korveld-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

} // namespace korveld::test
