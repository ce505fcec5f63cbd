// A colour of three 8-bit channels, with the 8-bit RRRGGGBB code and the
// named colours.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>

namespace vard::research {

class RGBColor
{
public:
    enum PredefinedColor {
        White = 0,
        Black = 1,
        Red = 2,
        Green = 3,
        Blue = 4,
        Cyan = 5,
        Magenta = 6,
        Yellow = 7,
        Gray = 8
    };

    RGBColor() = default;
    RGBColor(UINT8 red, UINT8 green, UINT8 blue) : m_red(red), m_green(green), m_blue(blue) {}
    // From the RRRGGGBB code; each channel keeps its bits at the top.
    explicit RGBColor(UINT8 rgb8);
    RGBColor(PredefinedColor color);

    UINT8 getRed() const { return m_red; }
    UINT8 getGreen() const { return m_green; }
    UINT8 getBlue() const { return m_blue; }
    void setRGB(UINT8 red, UINT8 green, UINT8 blue)
    {
        m_red = red;
        m_green = green;
        m_blue = blue;
    }
    // The RRRGGGBB code; the lower bits of each channel are dropped.
    UINT8 getRGB8() const;
    bool isWhite() const { return m_red == 255 && m_green == 255 && m_blue == 255; }

    // Red, green, blue, one byte each.
    static constexpr std::size_t getSerializedSize() { return 3; }
    std::ostream& write(std::ostream& os) const;
    std::istream& read(std::istream& is);
    void write(BYTE*& buf) const;
    void read(const BYTE*& buf);
    void read(BodyReader& in);

private:
    UINT8 m_red = 0;
    UINT8 m_green = 0;
    UINT8 m_blue = 0;
};

inline bool operator==(const RGBColor& a, const RGBColor& b)
{
    return a.getRed() == b.getRed() && a.getGreen() == b.getGreen() && a.getBlue() == b.getBlue();
}

// Only the nine values of PredefinedColor.
RGBColor predefinedToRGBColor(RGBColor::PredefinedColor color);

} // namespace vard::research
