// Where an application goes besides KORVELD.APP in the current directory: a fallback copy
// kept when the file cannot be written, so that nothing typed is lost; the documents folder
// a desktop launch writes into; and the line that tells the user where the file is.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korveld {

struct FileError;

// The environment these places are found from (a null pointer: not set).
struct PlaceEnvironment {
    const char* xdg_state_home = nullptr;
    const char* xdg_config_home = nullptr;
    const char* home = nullptr;
    const char* tmpdir = nullptr;
    // Reads XDG_STATE_HOME, XDG_CONFIG_HOME, HOME and TMPDIR.
    static PlaceEnvironment FromProcess();
};

// The directories a fallback copy may be kept in, best first:
// $XDG_STATE_HOME/korveld (only an absolute XDG_STATE_HOME counts), else
// $HOME/.local/state/korveld, then the temporary directory ($TMPDIR if absolute, else /tmp)
// itself. All but the last are created (mode 0700) when missing.
std::vector<std::string> FallbackDirectories(const PlaceEnvironment& env);

// A copy of an application that could not be written where it was meant to go.
struct KeptCopy {
    std::string path; // the file made; empty when none could be
    int errnum = 0;   // why the last directory tried refused it, when none took it
};

// Writes `bytes` to a new file in the first of `directories` that takes it. The file is
// named KORVELD-`stamp`-XXXXXXXX.APP with XXXXXXXX random hex digits, made with O_EXCL and
// O_NOFOLLOW (nothing that already has the name is followed or reused) and mode 0600, and
// is removed again when its bytes do not all reach it.
KeptCopy KeepCopy(std::string_view bytes, std::span<const std::string> directories,
                  std::string_view stamp);

// After a failed file operation: keeps what `error` says the file was to hold in the first
// fallback directory that takes it (the stamp from the local time now) and returns the line
// for standard error that says where it is, or why it could not be kept, ending in LF.
std::string KeepWhatWasTyped(const FileError& error, const PlaceEnvironment& env);

// The user's documents folder: XDG_DOCUMENTS_DIR as `user_dirs` (the text of
// $XDG_CONFIG_HOME/user-dirs.dirs, or ~/.config/user-dirs.dirs) sets it, with $HOME
// expanded, else $HOME/Documents. Empty without a HOME. Pure: reads and creates nothing.
std::string DocumentsFolder(std::string_view user_dirs, const char* home);

// DocumentsFolder from the user's own user-dirs.dirs, created (with its parents) when it is
// missing; empty when there is none or it cannot be made.
std::string MakeDocumentsFolder(const PlaceEnvironment& env);

// "korveld: the application is saved in /home/ann/KORVELD.APP" and LF: `path` made absolute
// (the directory it names resolved) against the working directory.
std::string SavedApplicationLine(const std::string& path);

} // namespace korveld
