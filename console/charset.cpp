// Names of character sets, as a user or a locale writes them.
#include "console/charset.h"

#include <cctype>
#include <string>

namespace korveld {

namespace {

// `name` in lower case without '-' and '_': "UTF-8" is "utf8".
std::string Folded(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        if (c != '-' && c != '_') {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

} // namespace

std::optional<Charset> CharsetNamed(std::string_view name)
{
    const std::string n = Folded(name);
    if (n == "utf8") {
        return Charset::Utf8;
    }
    if (n == "cp437" || n == "437" || n == "ibm437") {
        return Charset::Cp437;
    }
    return std::nullopt;
}

bool IsUtf8Codeset(std::string_view codeset)
{
    return Folded(codeset) == "utf8";
}

std::string_view CodesetOfLocaleName(std::string_view name)
{
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = name.substr(dot + 1);
    return rest.substr(0, rest.find('@'));
}

bool NamesNoCharset(std::string_view codeset)
{
    return codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
           codeset == "US-ASCII";
}

} // namespace korveld
