// The window layer's built-in bitmap font: 5x7 glyphs of printable ASCII in a 6x8 cell.
#pragma once

inline constexpr int kGlyphCellWidth = 6;
inline constexpr int kGlyphCellHeight = 8;

// Whether the glyph of c has its pixel at column 0..4, row 0..6 set. Characters outside printable
// ASCII draw as blanks.
bool UiGlyphPixel(char c, int column, int row);
