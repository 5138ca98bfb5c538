// Quoting text for messages that show user input: the text in double quotes with quotes,
// backslashes and non-printable characters escaped, so it always reads as one unambiguous line.
#pragma once

#include <string>
#include <string_view>

namespace norvel {

// "a\tb" for a, tab, b. Escapes \" \\ \a \b \f \n \r \t \v; other control bytes and bytes that
// are not valid UTF-8 as \xHH; non-printable code points above ASCII (C1 controls, separators
// other than the ASCII space, format characters, private use, non-characters) as \uHHHH or
// \UHHHHHHHH. Printable characters stay as they are.
std::string quoteText(std::string_view text);

}  // namespace norvel
