// The character set a front end exchanges text in with its user: UTF-8 (a modern terminal,
// the default) or code page 437 itself (a DOS terminal or a BBS caller's ANSI terminal).
#pragma once

#include <optional>
#include <string_view>

namespace korveld {

enum class Charset { Utf8, Cp437 };

// The set a command-line value names: "utf-8" / "utf8", "cp437" / "437" (any case);
// nullopt for any other.
std::optional<Charset> CharsetNamed(std::string_view name);

// Whether a locale's codeset name (nl_langinfo(CODESET): "UTF-8", "ISO-8859-1",
// "ANSI_X3.4-1968") is UTF-8.
bool IsUtf8Codeset(std::string_view codeset);

// Whether a locale's codeset says nothing of the terminal: empty (no locale, or one that is
// not installed and names no set) or plain ASCII, the set of the C and POSIX locales.
bool NamesNoCharset(std::string_view codeset);

// The codeset a locale name spells out ("de_DE.UTF-8@euro" is "UTF-8"); empty when it names
// none ("C", "en_US").
std::string_view CodesetOfLocaleName(std::string_view name);

} // namespace korveld
