#pragma once

#include <string>
#include <string_view>

namespace nemiro {

// Text from a file or a server, made safe to quote in a message on a terminal: control
// characters (C0, DEL, C1) and the invisible characters that reorder or break lines (bidi
// controls, U+2028, U+2029) become escapes such as "\x1b" or "\u202e", and each byte that is
// not part of valid UTF-8 becomes U+FFFD. Everything else is kept as it is.
std::string EscapeUntrusted(std::string_view text);

}  // namespace nemiro
