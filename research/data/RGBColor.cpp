/*
 * Converts colours between three full channels, the packed one-byte code and the named values, and
 * moves them as three bytes in red, green, blue order. The packed code keeps only the top 3, 3 and
 * 2 bits, so a round trip through it can darken a colour.
 */
#include "research/data/RGBColor.hpp"

#include <cassert>
#include <istream>
#include <ostream>

namespace vard::research {

// 0xB6 (101 101 10) gives red 160, green 160 and blue 128. The low bits stay zero, so 0xFF becomes
// (224, 224, 192) and isWhite() is false for it.
RGBColor::RGBColor(UINT8 rgb8)
    : m_red(static_cast<UINT8>(rgb8 & 0xE0)),
      m_green(static_cast<UINT8>((rgb8 << 3) & 0xE0)),
      m_blue(static_cast<UINT8>((rgb8 & 0x03) << 6))
{
}

RGBColor::RGBColor(PredefinedColor color) : RGBColor(predefinedToRGBColor(color)) {}

UINT8 RGBColor::getRGB8() const
{
    // Gray (160, 160, 160) packs as 0xA0 | 0x14 | 0x02 = 0xB6.
    return static_cast<UINT8>((m_red & 0xE0) | ((m_green >> 3) & 0x1C) | (m_blue >> 6));
}

std::ostream& RGBColor::write(std::ostream& os) const
{
    const char bytes[3] = {static_cast<char>(m_red), static_cast<char>(m_green), static_cast<char>(m_blue)};
    os.write(bytes, sizeof(bytes));
    return os;
}

std::istream& RGBColor::read(std::istream& is)
{
    char bytes[3];
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    // All three channels or none: a short read leaves the colour as it was.
    if (is.read(bytes, sizeof(bytes))) {
        setRGB(static_cast<UINT8>(bytes[0]), static_cast<UINT8>(bytes[1]), static_cast<UINT8>(bytes[2]));
    }
    return is;
}

void RGBColor::write(BYTE*& buf) const
{
    *buf++ = m_red;
    *buf++ = m_green;
    *buf++ = m_blue;
}

// The caller must guarantee three readable bytes; the BodyReader form does so by taking them
// first.
void RGBColor::read(const BYTE*& buf)
{
    m_red = *buf++;
    m_green = *buf++;
    m_blue = *buf++;
}

void RGBColor::read(BodyReader& in)
{
    const BYTE* p = in.take(getSerializedSize());
    read(p);
}

RGBColor predefinedToRGBColor(RGBColor::PredefinedColor color)
{
    switch (color) {
    case RGBColor::White:
        return RGBColor(255, 255, 255);
    case RGBColor::Black:
        return RGBColor(0, 0, 0);
    case RGBColor::Red:
        return RGBColor(255, 0, 0);
    case RGBColor::Green:
        return RGBColor(0, 255, 0);
    case RGBColor::Blue:
        return RGBColor(0, 0, 255);
    case RGBColor::Cyan:
        return RGBColor(0, 255, 255);
    case RGBColor::Magenta:
        return RGBColor(255, 0, 255);
    case RGBColor::Yellow:
        return RGBColor(255, 255, 0);
    case RGBColor::Gray:
        return RGBColor(160, 160, 160);
    }
    // Where assert is compiled out, a value outside the enumeration yields black.
    assert(false && "known PredefinedColor");
    return RGBColor();
}

} // namespace vard::research
