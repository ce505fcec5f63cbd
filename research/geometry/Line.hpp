// A polynomial of degree 1, y = c_1 x + c_0: the message DataTypeLine (0x6920).
#pragma once

#include "research/geometry/Polynom.hpp"

namespace vard::research {

class Line : public Polynom
{
public:
    // Two zero coefficients.
    Line() : Polynom(1) {}
    Line(const Line&) = default;
    Line& operator=(const Line&) = default;
    ~Line() override = default;

    DataType getDataType() const override { return DataTypeLine; }
};

} // namespace vard::research
