#pragma once
// Texts that the classic interface places inside its scripts and pages.
// Scripts and pages are UTF-8: a text goes in as UTF-8 (one that is not
// UTF-8, an older settings file's, read as Windows-1252) and is never cut
// inside a character.
//
// Three places, three rules:
//  - a double-quoted string of a generated script ("/old_objects.js"):
//    EscapeScriptString, the script escapes (\" \' \\ \n \r);
//  - a quoted string of a page's inline script whose value the page writes
//    into its markup (captions, texts, option labels): EscapeMarkupText, which
//    turns every character that could end the string, the element or the
//    script into a character reference the browser reads back as the
//    character itself;
//  - a help line of "/old_objects.js": AppendHelpText.
// Every form is bounded and always leaves a terminated text.
#include <cstddef>

namespace web {

// Writes `source` into `out` (capacity bytes, the NUL included) as the inside
// of a double-quoted script string: a double quote, an apostrophe or a
// backslash gets a backslash before it, a line feed becomes \n and a carriage
// return \r; every other character is copied. Copying ends at the end of the
// source or as soon as capacity - 2 or more characters are written; an
// escape pair is never split, so the text holds at most capacity - 1
// characters. A capacity of 2 or less gives the empty text. Returns the
// length written.
size_t EscapeScriptString(const char* source, char* out, size_t capacity);

// Writes `source` into `out` for a quoted string of an inline page script
// whose value becomes markup: " ' \ < > as &#34; &#39; &#92; &lt; &gt;, a
// line feed as \n and a carriage return as \r; every other character is
// copied (an ampersand too, so that the interface's texts may carry
// entities).
// Copying ends at the source's end or before a piece that would not fit
// (capacity - 1 characters at most). Returns the length written.
size_t EscapeMarkupText(const char* source, char* out, size_t capacity);

// Appends a help text to the text in `buffer` (of `length` characters,
// capacity bytes) as the inside of a double-quoted script string: a line
// feed as \n, a carriage return as \r, a double quote as \" and a backslash
// as \\; every other byte unchanged. Copying stops before a character once
// the buffer holds capacity - 2 or more characters (an escape pair begun is
// completed). Returns the new length; the buffer stays terminated.
size_t AppendHelpText(char* buffer, size_t length, size_t capacity, const char* text);

// Splits a label ("caption|value text") at its first vertical bar: the
// caption (at most captionLimit characters) and the value text (at most
// valueLimit; later bars are kept, or dropped with dropBars). A label without
// a bar is all caption. Both outputs are terminated (limit + 1 bytes).
void SplitLabel(const char* label, char* caption, size_t captionLimit, char* value, size_t valueLimit, bool dropBars);

}  // namespace web
