// Canonical composition (Unicode's NFC step after decomposition) of the
// names HFS+ stores decomposed, so a name is shown and written as other
// systems' tools show it ("é" one character, not "e" and an accent).
#pragma once
#include "platform/Text.h"

// The text with every canonical composition made: the pairs of the
// generated table (ComposeTable.inc, scripts/gen-hfs-compose) and Hangul
// syllables by their formula, a combining mark blocked as Unicode defines
// it. Surrogate pairs are taken as one code point; a lone surrogate stays
// as it is.
WString ComposeCanonical(const WString& text);
