// The page's messages of the `vga` subprotocol turned into the events a character line
// delivers: a browser key (its physical KeyboardEvent.code, the layout's KeyboardEvent.key and
// the modifiers) becomes the enhanced-keyboard pair through the console's key table, text
// goes through the shared rule for typed text, a paste through the paste rules. A key comes
// whole in one message, so Esc is the Esc key at once. Pure; unknown records are skipped.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vt/input_decoder.h"

namespace korveld {

// Appends the events of one page message to `out`: Key and Break events for a key or typed
// text, Paste events (64 KiB pieces) for a paste. Nothing for a message it cannot read.
void DecodeVgaInput(std::string_view message, std::vector<TermEvent>& out);

// The setting a Motion message carries: true for reduced motion. nullopt for any other
// message and for a Motion record that is not exactly two bytes or whose setting is not 0 or 1.
std::optional<bool> DecodeMotion(std::string_view message);

// The setting a Listen message carries: true when the page plays sound. nullopt as for
// DecodeMotion.
std::optional<bool> DecodeListen(std::string_view message);

} // namespace korveld
