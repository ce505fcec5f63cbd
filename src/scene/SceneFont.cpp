/*
 * Loads a font from memory into OpenGL in one pass. The init method drops earlier objects, opens
 * the font, reserves the list and texture names and calls make_dlist once per code, which renders
 * the glyph, pads it to a power-of-two texture and records a textured quad. FreeType is needed
 * only during this pass, and the two holder structs release its objects on return and on
 * exceptions alike. The GL names stay until clean runs, which init also calls when a glyph fails.
 */
#include "scene/SceneFont.hpp"

#include FT_GLYPH_H

#include <GL/gl.h>

#include <memory>
#include <stdexcept>

namespace freetype {

int next_p2(int a)
{
    int rval = 1;
    // Doubles until a is reached: 5 gives 1, 2, 4, 8. Zero and negative values give 1, so an empty
    // glyph still gets a valid texture size.
    while (rval < a) {
        rval <<= 1;
    }
    return rval;
}

namespace {

// Frees FreeType's objects whatever way the font set-up ends.
struct SceneFontLibrary {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~SceneFontLibrary()
    {
        // The face goes first, because FT_Done_FreeType also destroys the faces of its library and
        // would leave this handle dangling.
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }
};

struct SceneFontGlyph {
    FT_Glyph glyph = nullptr;
    ~SceneFontGlyph()
    {
        if (glyph != nullptr) {
            FT_Done_Glyph(glyph);
        }
    }
};

} // namespace

void font_data::init(const char* data, unsigned int length, unsigned int height)
{
    clean();
    h = static_cast<float>(height);
    // Until glGenTextures fills them the names are 0, which glDeleteTextures ignores, so clean can
    // follow an early throw.
    textures.assign(kGlyphCount, 0);
    SceneFontLibrary ft;
    if (FT_Init_FreeType(&ft.library) != 0) {
        throw std::runtime_error("FT_Init_FreeType failed");
    }
    // FreeType does not copy the font data, so the buffer must stay valid until the face is
    // released at the end of init.
    if (FT_New_Memory_Face(ft.library, reinterpret_cast<const FT_Byte*>(data), static_cast<FT_Long>(length), 0,
                           &ft.face) != 0) {
        ft.face = nullptr;
        throw std::runtime_error("FT_New_Face failed (there is probably a problem with your font file)");
    }
    // Sizes are in 1/64 point at 96 dpi: a height of 12 passes 768 and gives 16 pixels per em.
    FT_Set_Char_Size(ft.face, static_cast<FT_F26Dot6>(height) * 64, static_cast<FT_F26Dot6>(height) * 64, 96, 96);
    list_base = glGenLists(kGlyphCount);
    glGenTextures(kGlyphCount, textures.data());
    try {
        for (int c = 0; c < kGlyphCount; ++c) {
            make_dlist(ft.face, static_cast<char>(c), list_base, textures.data());
        }
    } catch (...) {
        clean();
        throw;
    }
}

void font_data::clean()
{
    if (list_base != 0) {
        glDeleteLists(list_base, kGlyphCount);
        list_base = 0;
    }
    if (!textures.empty()) {
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        textures.clear();
    }
}

void make_dlist(FT_Face face, char ch, unsigned int listBase, unsigned int* textures)
{
    const auto code = static_cast<unsigned char>(ch);
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_DEFAULT) != 0) {
        throw std::runtime_error("FT_Load_Glyph failed");
    }
    SceneFontGlyph holder;
    if (FT_Get_Glyph(face->glyph, &holder.glyph) != 0) {
        holder.glyph = nullptr;
        throw std::runtime_error("FT_Get_Glyph failed");
    }
    // The final 1 destroys the outline glyph and puts the bitmap glyph into the holder, which then
    // owns that one.
    FT_Glyph_To_Bitmap(&holder.glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
    const auto* bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(holder.glyph);
    const FT_Bitmap& bitmap = bitmapGlyph->bitmap;
    const int bw = static_cast<int>(bitmap.width);
    const int rows = static_cast<int>(bitmap.rows);
    const int width = next_p2(bw);
    const int height = next_p2(rows);

    // Luminance and alpha, both the glyph's coverage; nothing outside it.
    std::vector<GLubyte> expanded(static_cast<std::size_t>(2 * width * height), 0);
    for (int j = 0; j < rows; ++j) {
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(j) * bitmap.pitch;
        for (int i = 0; i < bw; ++i) {
            // Two bytes per texel, with rows as wide as the padded texture: for width 8, i = 3 and
            // j = 2 the index is 38.
            const std::size_t at = 2 * static_cast<std::size_t>(i + j * width);
            expanded[at] = row[i];
            expanded[at + 1] = row[i];
        }
    }
    glBindTexture(GL_TEXTURE_2D, textures[code]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Rows are packed without padding. A texture one texel wide has rows of 2 bytes, which the
    // default alignment of 4 would misread.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, expanded.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    glNewList(listBase + code, GL_COMPILE);
    glBindTexture(GL_TEXTURE_2D, textures[code]);
    glTranslatef(static_cast<GLfloat>(bitmapGlyph->left), 0, 0);
    glPushMatrix();
    // Lowers the quad for glyphs that reach below the baseline: top 12 with 15 rows gives -3. The
    // pop below undoes this shift, so the next glyph keeps the baseline.
    glTranslatef(0, static_cast<GLfloat>(bitmapGlyph->top - rows), 0);
    // The share of the padded texture that the glyph fills: 5 of 8 texels gives 0.625.
    const float x = static_cast<float>(bw) / static_cast<float>(width);
    const float y = static_cast<float>(rows) / static_cast<float>(height);
    glBegin(GL_QUADS);
    glTexCoord2d(0, 0);
    glVertex2f(0, static_cast<GLfloat>(rows));
    glTexCoord2d(0, y);
    glVertex2f(0, 0);
    glTexCoord2d(x, y);
    glVertex2f(static_cast<GLfloat>(bw), 0);
    glTexCoord2d(x, 0);
    glVertex2f(static_cast<GLfloat>(bw), static_cast<GLfloat>(rows));
    glEnd();
    glPopMatrix();
    // The advance is in 1/64 pixel, so 640 moves on by 10 pixels.
    glTranslatef(static_cast<GLfloat>(face->glyph->advance.x >> 6), 0, 0);
    glEndList();
}

} // namespace freetype
