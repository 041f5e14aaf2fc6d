// Host names and command-line words as messages show them.
//
// A host name may hold any byte but '/' and NUL, so one printed raw could
// forge a line of its own ("a\njex: warning: ...") or send escape sequences
// to the terminal. Every message that shows a host name, a host path or a
// word of the command line shows it through printable.
#pragma once

#include <string>
#include <string_view>

namespace jex {

// The text with each control byte (below 0x20, and 0x7F) written as an
// escape: \a \b \t \n \v \f \r, or \x and two hex digits ("\x1b"). Other
// bytes, those of 0x80 and above included, stay as they are.
std::string printable(std::string_view text);

}  // namespace jex
