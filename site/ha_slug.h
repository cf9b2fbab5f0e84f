// Names made identifiers the way Home Assistant makes an entity id of a
// text: transliterated to ASCII, lower case, every run of other characters
// one '_', none at the ends. A slug is its own slug, so Home Assistant keeps
// the entity ids and topics built from it exactly as we give them.
#pragma once

#include <string>

// The slug of UTF-8 text; empty when it holds no letter or digit that
// survives. Latin letters with marks lose them (ä -> a, ß -> ss, Ł -> l);
// letters of other scripts, and bytes that are not UTF-8, count as
// separators.
std::string ha_slug(const std::string& text);
