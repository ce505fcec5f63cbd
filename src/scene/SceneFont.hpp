// The font of the 3D scene: a TrueType font rasterised once with FreeType
// into one texture and one display list per character code 0 to 127. The
// list of code c draws its glyph at the current position and moves on by the
// glyph's advance, so calling the lists of a text one after another sets its
// characters side by side. All of it lives in the GL context that is current
// while init and clean run.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

namespace freetype {

// The smallest power of two, starting at 1, that is not below a.
int next_p2(int a);

struct font_data {
    static constexpr int kGlyphCount = 128;

    // The font height in points.
    float h = 0;
    // One texture per character code.
    std::vector<unsigned int> textures;
    // The first of kGlyphCount consecutive lists; 0 while none are made.
    unsigned int list_base = 0;

    // Throws std::runtime_error when FreeType cannot read the font.
    void init(const char* data, unsigned int length, unsigned int height);
    // Deletes the lists and textures.
    void clean();
};

// Makes the texture and the display list of one character code.
void make_dlist(FT_Face face, char ch, unsigned int listBase, unsigned int* textures);

} // namespace freetype
