// A small tmpfs of a test's own, mounted on a fresh scratch directory and unmounted when the
// object goes: a disk that fills up, or one that is read-only. Mounting needs root (or a user
// namespace that allows it); where it is refused, `mounted()` is false and the test skips.
#pragma once

#include <sys/mount.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace korveld::test {

struct Tmpfs {
    // `options` as mount(8) takes them for tmpfs ("size=64k"); `read_only` mounts it so.
    explicit Tmpfs(const std::string& options = "size=64k", bool read_only = false)
    {
        ok_ = ::mount("tmpfs", dir.path.c_str(), "tmpfs", read_only ? MS_RDONLY : 0,
                      options.c_str()) == 0;
    }
    ~Tmpfs()
    {
        if (ok_) {
            ::umount2(dir.path.c_str(), MNT_DETACH);
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return ok_; }
    const std::filesystem::path& path() const { return dir.path; }

    TempDir dir;

  private:
    bool ok_ = false;
};

} // namespace korveld::test
