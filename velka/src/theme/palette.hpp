#pragma once
// The theme's named colours. Every colour a view shows is one of these, one of these with an
// opacity, or a plain mix of two of them through the one mixer in colour_mix.hpp; the views'
// colour sets in theme.hpp name them. A shade between two panels is a mix, not a new name.

#include <QColor>

#include <array>

namespace velka::app::palette {

// The night blues the window is built from, darkest first: the barrier behind a dialog, the
// window's background, a field, a raised panel and the outline around them.
inline constexpr QColor black{0x00, 0x00, 0x00};
inline constexpr QColor shade{0x07, 0x0D, 0x17};
inline constexpr QColor background{0x15, 0x1E, 0x2A};
inline constexpr QColor field{0x16, 0x22, 0x33};
inline constexpr QColor raised{0x21, 0x34, 0x4A};
inline constexpr QColor outline{0x2C, 0x3B, 0x4D};

// The inks: text and glyphs on those panels, dimmest first.
inline constexpr QColor dimInk{0x7F, 0x8E, 0xA1};
inline constexpr QColor mutedInk{0x9C, 0xAC, 0xBF};
inline constexpr QColor paleInk{0xB6, 0xC6, 0xD9};
inline constexpr QColor ink{0xEE, 0xF3, 0xFA};
inline constexpr QColor white{0xFF, 0xFF, 0xFF};

// The blues, darkest first: what is chosen, working or tonal, the accent, links and their pale
// glyphs.
inline constexpr QColor deepBlue{0x1D, 0x3F, 0x6E};
inline constexpr QColor slateBlue{0x32, 0x4F, 0x74};
inline constexpr QColor midBlue{0x46, 0x78, 0xB8};
inline constexpr QColor accent{0x5B, 0x9C, 0xFF};
inline constexpr QColor link{0x8C, 0xC4, 0xFF};
inline constexpr QColor paleBlue{0x9D, 0xC0, 0xE6};
inline constexpr QColor lightBlue{0xB8, 0xD8, 0xFF};

// The teals: the second accent, and what is complete.
inline constexpr QColor deepTeal{0x1F, 0x6F, 0x8B};
inline constexpr QColor teal{0x3C, 0xD6, 0xE8};
inline constexpr QColor paleTeal{0xB8, 0xE3, 0xEF};

// The greens: what went well or is running, and the script editor's strings.
inline constexpr QColor goodShade{0x1D, 0x3A, 0x2C};
inline constexpr QColor goodRule{0x2F, 0x6B, 0x4C};
inline constexpr QColor running{0x3D, 0xD6, 0x8C};
inline constexpr QColor good{0x6F, 0xCF, 0x97};
inline constexpr QColor goodInk{0x8F, 0xE0, 0xB4};
inline constexpr QColor paleGreen{0x9F, 0xD8, 0xA8};

// The reds: failures, danger and errors.
inline constexpr QColor badShade{0x3A, 0x20, 0x28};
inline constexpr QColor darkRed{0x7A, 0x26, 0x30};
inline constexpr QColor rose{0xD2, 0x84, 0x97};
inline constexpr QColor danger{0xE5, 0x73, 0x7A};
inline constexpr QColor red{0xF0, 0x4A, 0x57};
inline constexpr QColor brightRed{0xFF, 0x6B, 0x6B};
inline constexpr QColor errorInk{0xFF, 0xB4, 0xC5};

// The ambers: warnings and cautions.
inline constexpr QColor warnShade{0x3A, 0x32, 0x20};
inline constexpr QColor warnRule{0x7A, 0x5A, 0x1E};
inline constexpr QColor sandInk{0xE0, 0xCF, 0x8F};
inline constexpr QColor amber{0xE8, 0xB8, 0x6D};
inline constexpr QColor cautionInk{0xF2, 0xD9, 0xA8};
inline constexpr QColor warnInk{0xF5, 0xC9, 0x6B};

// The violets: what is locked, and the script editor's keywords.
inline constexpr QColor lockedShade{0x2A, 0x22, 0x3F};
inline constexpr QColor lockedRule{0x5E, 0x4A, 0x8F};
inline constexpr QColor violet{0xC7, 0x9B, 0xFF};
inline constexpr QColor lockedInk{0xD2, 0xC2, 0xFF};

// Every named colour once: the palette is kept small, and a new colour is a decision.
inline constexpr std::array all{
    black,  shade,    background, field,     raised,   outline,   dimInk,    mutedInk, paleInk,  ink,
    white,  deepBlue, slateBlue,  midBlue,   accent,   link,      paleBlue,  lightBlue, deepTeal, teal,
    paleTeal, goodShade, goodRule, running, good,     goodInk,   paleGreen, badShade, darkRed,  rose,
    danger, red,      brightRed,  errorInk,  warnShade, warnRule, sandInk,   amber,    cautionInk, warnInk,
    lockedShade, lockedRule, violet, lockedInk};

}  // namespace velka::app::palette
