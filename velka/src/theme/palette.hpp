#pragma once
// The theme's named colours. Every colour a view shows is one of these, or is made from them
// through the one mixer in colour_mix.hpp; the views' colour sets in theme.hpp name them.

#include <QColor>

namespace velka::app::palette {

// The night blues the window is built from, darkest first: barriers, backgrounds, panels,
// fields and the rules between them.
inline constexpr QColor black{0x00, 0x00, 0x00};
inline constexpr QColor shade{0x07, 0x0D, 0x17};
inline constexpr QColor deepest{0x0B, 0x11, 0x18};
inline constexpr QColor onAccent{0x07, 0x11, 0x1F};
inline constexpr QColor sideBackground{0x10, 0x18, 0x22};
inline constexpr QColor background{0x15, 0x1E, 0x2A};
inline constexpr QColor field{0x16, 0x22, 0x33};
inline constexpr QColor well{0x1A, 0x28, 0x3A};
inline constexpr QColor hoverShade{0x1B, 0x28, 0x38};
inline constexpr QColor card{0x20, 0x2D, 0x3E};
inline constexpr QColor surface{0x22, 0x2E, 0x3E};
inline constexpr QColor menuPanel{0x23, 0x32, 0x46};
inline constexpr QColor raised{0x21, 0x34, 0x4A};
inline constexpr QColor cardSlate{0x25, 0x32, 0x46};
inline constexpr QColor avatarSlate{0x2B, 0x35, 0x45};
inline constexpr QColor personBlue{0x2A, 0x3F, 0x5C};
inline constexpr QColor outline{0x2C, 0x3B, 0x4D};
inline constexpr QColor editTint{0x27, 0x40, 0x5E};
inline constexpr QColor laneRule{0x30, 0x41, 0x54};
inline constexpr QColor doneRule{0x34, 0x46, 0x59};
inline constexpr QColor quietRule{0x3A, 0x46, 0x55};
inline constexpr QColor rowRule{0x33, 0x47, 0x5F};
inline constexpr QColor waitingSlate{0x35, 0x47, 0x61};
inline constexpr QColor unlitIcon{0x4F, 0x5B, 0x6A};
inline constexpr QColor frame{0x46, 0x60, 0x7D};

// The inks: text and glyphs on those panels, dimmest first.
inline constexpr QColor dimInk{0x7F, 0x8E, 0xA1};
inline constexpr QColor mutedInk{0x9C, 0xAC, 0xBF};
inline constexpr QColor paleSlate{0xA9, 0xBB, 0xD0};
inline constexpr QColor glyphBlue{0xAE, 0xC8, 0xE6};
inline constexpr QColor softInk{0xDC, 0xE7, 0xF4};
inline constexpr QColor ink{0xEE, 0xF3, 0xFA};
inline constexpr QColor white{0xFF, 0xFF, 0xFF};

// Blues: the accent and the tints of chosen, dropped, linked and working things.
inline constexpr QColor deepBlue{0x1D, 0x3F, 0x6E};
inline constexpr QColor selectedRule{0x36, 0x55, 0x79};
inline constexpr QColor tonalBlue{0x2A, 0x4A, 0x72};
inline constexpr QColor plainToneShade{0x22, 0x30, 0x4A};
inline constexpr QColor plainToneRule{0x3F, 0x5A, 0x86};
inline constexpr QColor midBlue{0x46, 0x78, 0xB8};
inline constexpr QColor chosenRule{0x6F, 0x9F, 0xD8};
inline constexpr QColor accentBlue{0x5B, 0x9C, 0xFF};
inline constexpr QColor sidebarBlue{0x65, 0xA2, 0xFA};
inline constexpr QColor dropBlue{0x6C, 0xA9, 0xFF};
inline constexpr QColor linkBlue{0x8C, 0xC4, 0xFF};
inline constexpr QColor noteBlue{0x96, 0xBC, 0xE9};
inline constexpr QColor focusBlue{0x9F, 0xC3, 0xEA};
inline constexpr QColor plainToneInk{0xA8, 0xC4, 0xF0};
inline constexpr QColor workingGlyph{0xB8, 0xD8, 0xFF};
inline constexpr QColor waitingGlyph{0xCA, 0xD7, 0xEF};
inline constexpr QColor tonalInk{0xDC, 0xEA, 0xFF};

// Cyans and greens: the second accent, what is complete, running or went well.
inline constexpr QColor deepCyan{0x1F, 0x6F, 0x8B};
inline constexpr QColor completeTeal{0x28, 0x51, 0x67};
inline constexpr QColor accentCyan{0x3C, 0xD6, 0xE8};
inline constexpr QColor paleTeal{0xB8, 0xE3, 0xEF};
inline constexpr QColor goodShade{0x1D, 0x3A, 0x2C};
inline constexpr QColor goodRule{0x2F, 0x6B, 0x4C};
inline constexpr QColor runningGreen{0x3D, 0xD6, 0x8C};
inline constexpr QColor goodGreen{0x6F, 0xCF, 0x97};
inline constexpr QColor stringGreen{0x9F, 0xD8, 0xA8};
inline constexpr QColor goodInk{0x8F, 0xE0, 0xB4};

// Reds: failures, danger and errors.
inline constexpr QColor badShade{0x3A, 0x20, 0x28};
inline constexpr QColor darkRed{0x7A, 0x26, 0x30};
inline constexpr QColor badRule{0x6B, 0x2F, 0x3F};
inline constexpr QColor failedBoxRule{0x6D, 0x44, 0x52};
inline constexpr QColor failedRule{0xA0, 0x41, 0x55};
inline constexpr QColor failedRuleLit{0xD2, 0x84, 0x97};
inline constexpr QColor danger{0xE5, 0x73, 0x7A};
inline constexpr QColor red{0xF0, 0x4A, 0x57};
inline constexpr QColor screenRed{0xFF, 0x6B, 0x6B};
inline constexpr QColor badInk{0xE8, 0xA8, 0xB8};
inline constexpr QColor errorInk{0xFF, 0xB4, 0xC5};
inline constexpr QColor failedInk{0xFF, 0xC2, 0xCD};
inline constexpr QColor failedBoxInk{0xFF, 0xC9, 0xD4};

// Ambers: warnings and cautions.
inline constexpr QColor warningShade{0x33, 0x27, 0x12};
inline constexpr QColor cautionShade{0x35, 0x2C, 0x1D};
inline constexpr QColor warnToneRule{0x6B, 0x5A, 0x2F};
inline constexpr QColor warningRule{0x7A, 0x5A, 0x1E};
inline constexpr QColor amber{0xE8, 0xB8, 0x6D};
inline constexpr QColor warnToneInk{0xE0, 0xCF, 0x8F};
inline constexpr QColor warningInk{0xF5, 0xC9, 0x6B};
inline constexpr QColor cautionInk{0xF2, 0xD9, 0xA8};

// Violets: what is locked, and the script editor's keywords.
inline constexpr QColor lockedShade{0x2A, 0x22, 0x3F};
inline constexpr QColor lockedRule{0x5E, 0x4A, 0x8F};
inline constexpr QColor keywordViolet{0xC7, 0x9B, 0xFF};
inline constexpr QColor lockedInk{0xD2, 0xC2, 0xFF};

}  // namespace velka::app::palette
