// The tokenizer of slave.ini over the file in memory (legacysl/slave_ini.h has the rules).
// Every reading call skips blanks and comments first; a call that finds no token of its kind
// leaves the position where the token would have started.
#pragma once
#include "legacysl/slave_ini.h"

#include <cstdint>

// Loads the file into the reader: 0, -610 (cannot open, too long) or -600 (a line longer than
// 200 characters).
SIStatus IniOpen(SlaveIniReader* r, const char* file);
// The check sum in the last 8 characters: 0 (the reader's length then ends before them) or
// -611.
SIStatus IniCheckCrc(SlaveIniReader* r);
void IniClose(SlaveIniReader* r);

// Skips blanks, line ends, 0x1A and comments: the next character, or -1 at the end.
int IniSkipBlanks(SlaveIniReader* r);
// A name token (a letter or "?", then letters, digits and "_") into r->token: 1; 0 when the
// next character starts none; -600 when it is longer than the token room.
int IniReadToken(SlaveIniReader* r);
// A value word: a name as above, or the run of characters up to the next blank, "=", ",", ":"
// or ";" (a number where a word was asked for): 1, 0 when nothing is there, -600 too long.
int IniReadWord(SlaveIniReader* r);
// A decimal or 0x number up to `max`: 1; 0 when no digit is next; -607 above `max`.
int IniReadNumber(SlaveIniReader* r, uint32_t max, uint32_t* value);
// A 0x number or a.b.c.d: 1; 0 when no address is next; -607 for a part above 255.
int IniReadAddress(SlaveIniReader* r, uint32_t* value);
// Consumes `c` when it is the next character: true.
bool IniExpectChar(SlaveIniReader* r, char c);
// A quoted text on the rest of the line, or on the next line when that starts with the quote:
// 1 with the text (fewer than 100 characters) in `out`; 0 when there is none, it does not end
// on its line or it is too long.
int IniReadQuoted(SlaveIniReader* r, char* out, unsigned room);
// The hexadecimal number of `count` characters at `text`: true when they all are digits.
bool IniReadHex(const char* text, unsigned count, uint32_t* value);
// Moves to the next section header at or after the position (the first non-blank character
// of a line): 1 with its lower-case name in r->token and the position behind its "]"; 0 at the
// end; -600 for a header without a name or a "]".
int IniNextSection(SlaveIniReader* r);
// Skips the rest of the current line.
void IniSkipLine(SlaveIniReader* r);
// True when the next token starts a section (a "[") or the file ends.
bool IniSectionEnds(SlaveIniReader* r);

// Case-blind comparisons of a token.
bool IniIs(const char* token, const char* word);
bool IniBegins(const char* token, const char* prefix, unsigned count);
