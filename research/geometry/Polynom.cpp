/*
 * Fits, evaluates and serializes a polynomial whose whole state is the coefficient vector, lowest
 * power first; the degree follows from its length. Fitting builds the normal equations from power
 * sums, solves them by elimination and replaces the coefficients only when the solution is finite.
 * Sampling and the error measures all evaluate through getYAt. The stream forms of read and write
 * go through the buffer forms, so each direction has its byte layout in one place, and reading
 * replaces the coefficients only once the whole record has been taken.
 */
#include "research/geometry/Polynom.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {

constexpr std::size_t kTrailerSize = 2 + 8; // degree and the reserved double

bool allFinite(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

} // namespace

Polynom::Polynom(UINT16 degree) : m_coefficients(std::size_t(degree) + 1, 0.0) {}

Polynom::Polynom(UINT16 degree, const std::vector<Point2D>& points) : Polynom(degree)
{
    if (!Polynom::fit(points)) {
        std::ostringstream text;
        text << "Could not create a polynom of degree " << degree << "through the given list of " << points.size()
             << " points." << std::endl;
        throw std::runtime_error(text.str());
    }
}

UINT16 Polynom::getDegree() const
{
    // Without the test, an empty vector would wrap round to a degree of 65535.
    return m_coefficients.empty() ? 0 : static_cast<UINT16>(m_coefficients.size() - 1);
}

DataType Polynom::getDataType() const
{
    throw std::runtime_error("DataTypePolynom does not exist. Can't serialise polynom");
}

double Polynom::getYAt(double x) const
{
    double y = 0.0;
    // Horner's scheme, from the highest power down: 1 + 2x + 3x^2 at x = 2 runs through 3, then 3
    // * 2 + 2 = 8, then 8 * 2 + 1 = 17.
    for (auto c = m_coefficients.rbegin(); c != m_coefficients.rend(); ++c) {
        y = y * x + *c;
    }
    return y;
}

double Polynom::getDerivative(double x) const
{
    double sum = 0.0;
    double power = 1.0;
    for (std::size_t i = 1; i < m_coefficients.size(); ++i) {
        sum += double(i) * m_coefficients[i] * power;
        power *= x;
    }
    return sum;
}

double Polynom::get2ndDerivative(double x) const
{
    double sum = 0.0;
    double power = 1.0;
    for (std::size_t i = 2; i < m_coefficients.size(); ++i) {
        sum += double(i) * double(i - 1) * m_coefficients[i] * power;
        power *= x;
    }
    return sum;
}

double Polynom::getCurvature(double x) const
{
    const double d1 = getDerivative(x);
    return get2ndDerivative(x) / std::pow(1.0 + d1 * d1, 1.5);
}

bool Polynom::fit(const std::vector<Point2D>& points)
{
    if (getDegree() > kMaxFitDegree || points.size() < 2) {
        return false;
    }
    // Degree 3 through 2 points is solved as a line. The shorter vector stored at the end makes
    // getDegree return 1, so a later fit on the same object starts from degree 1.
    const std::size_t d = std::min<std::size_t>(getDegree(), points.size() - 1);
    const std::size_t m = d + 1;

    // s[k] sums x^k and t[k] sums y * x^k. For a line through (0, 1), (1, 3), (2, 5), s is 3, 3, 5
    // and t is 9, 13. Elimination leaves 2 * c1 = 4, back substitution 3 * c0 = 9 - 3 * 2, which
    // gives y = 1 + 2x.
    std::vector<double> s(2 * d + 1, 0.0);
    std::vector<double> t(m, 0.0);
    for (const Point2D& p : points) {
        const double x = p.getX();
        const double y = p.getY();
        double power = 1.0;
        for (std::size_t k = 0; k <= 2 * d; ++k) {
            s[k] += power;
            if (k <= d) {
                t[k] += y * power;
            }
            power *= x;
        }
    }

    // The normal equations sum_j S(i+j) c_j = T_i as an augmented matrix.
    std::vector<std::vector<double>> a(m, std::vector<double>(m + 1));
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            a[i][j] = s[i + j];
        }
        a[i][m] = t[i];
    }
    for (std::size_t col = 0; col < m; ++col) {
        // The largest remaining entry of the column becomes the divisor, which avoids dividing by
        // a zero on the diagonal and limits rounding errors.
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < m; ++row) {
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) {
                pivot = row;
            }
        }
        std::swap(a[col], a[pivot]);
        for (std::size_t row = col + 1; row < m; ++row) {
            const double factor = a[row][col] / a[col][col];
            for (std::size_t k = col; k <= m; ++k) {
                a[row][k] -= factor * a[col][k];
            }
        }
    }
    std::vector<double> c(m, 0.0);
    for (std::size_t i = m; i-- > 0;) {
        double sum = a[i][m];
        for (std::size_t j = i + 1; j < m; ++j) {
            sum -= a[i][j] * c[j];
        }
        c[i] = sum / a[i][i];
    }
    // A singular system (all x equal) gives no finite solution.
    if (!allFinite(c)) {
        return false;
    }
    m_coefficients = c;
    return true;
}

Polynom::Point2DCollection Polynom::getSamplingPoints(double xFrom, double xTo, double step) const
{
    Point2DCollection points;
    // The comparisons are negated so that a NaN step or xTo is rejected as well.
    if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(xFrom) || !(xTo >= xFrom)) {
        return points;
    }
    constexpr double kMaxReserve = 1 << 20;
    // The cap keeps the conversion to size_t in range and the memory taken ahead bounded; a longer
    // run lets the vector grow.
    points.reserve(static_cast<std::size_t>(std::min(std::trunc((xTo - xFrom) / step) + 1.0, kMaxReserve)));
    // Rounding adds up, so xTo itself may be missed: from 0 to 0.3 in steps of 0.1 the fourth x is
    // 0.30000000000000004, and three points result.
    for (double x = xFrom; x <= xTo;) {
        points.push_back(Point2D(static_cast<float>(x), static_cast<float>(getYAt(x))));
        const double next = x + step;
        // From 2^53 on, for example, adding 1.0 can give x again, and the loop would never end.
        if (next == x) {
            break;
        }
        x = next;
    }
    return points;
}

double Polynom::squaredError(const std::vector<Point2D>& points, double* maxError) const
{
    if (maxError != nullptr) {
        *maxError = 0.0;
    }
    double sum = 0.0;
    for (const Point2D& p : points) {
        const double e = sqr(double(p.getY()) - getYAt(p.getX()));
        sum += e;
        if (maxError != nullptr && e > *maxError) {
            *maxError = e;
        }
    }
    // For one point the sum already is the mean; for none this avoids 0 / 0.
    return points.size() >= 2 ? sum / double(points.size()) : sum;
}

double Polynom::getRMSError(const std::vector<Point2D>& points, double* maxError) const
{
    const double rms = std::sqrt(squaredError(points, maxError));
    if (maxError != nullptr) {
        *maxError = std::sqrt(*maxError);
    }
    return rms;
}

double Polynom::fittingConfidence(const std::vector<Point2D>& points) const
{
    double largest = 0.0;
    const double mean = squaredError(points, &largest);
    // Avoids 0 / 0. Beyond this only the ratio counts: squared errors 0, 0, 0, 4 give 1 - 1 / 4 =
    // 0.75, while equal errors at all points give 0, however small they are.
    if (largest == 0.0) {
        return 1.0;
    }
    return 1.0 - mean / largest;
}

std::string Polynom::toString() const
{
    std::ostringstream os;
    os << "[";
    for (double c : m_coefficients) {
        os << c << " ";
    }
    os << "]";
    return os.str();
}

// --- byte form -----------------------------------------------------------------

UINT32 Polynom::getSerializedSize() const
{
    return static_cast<UINT32>(12 + 8 * m_coefficients.size());
}

void Polynom::write(UINT8*& p) const
{
    // A degree of 65535 means 65536 coefficients, one too many. The test precedes the first write,
    // so p has not moved when it throws.
    if (m_coefficients.size() > 65535) {
        throw std::length_error("A polynom of " + std::to_string(m_coefficients.size()) +
                                " coefficients does not fit its 16-bit count");
    }
    memwrite<UINT16>(p, static_cast<UINT16>(m_coefficients.size()));
    for (double c : m_coefficients) {
        memwrite<double>(p, c);
    }
    memwrite<UINT16>(p, getDegree());
    memwrite<double>(p, 0.0);
}

void Polynom::read(BodyReader& in)
{
    const UINT16 n = in.read<UINT16>();
    // Coefficients and trailer are checked together, as single bytes, before the vector is
    // allocated.
    in.requireCount(std::size_t(n) * 8 + kTrailerSize, 1, "polynom coefficients");
    std::vector<double> coefficients(n);
    for (double& c : coefficients) {
        c = in.read<double>();
    }
    in.skip(kTrailerSize);
    m_coefficients.swap(coefficients);
}

std::istream& Polynom::read(std::istream& is)
{
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    UINT16 n = 0;
    vard::research::read(is, n);
    if (is.fail()) {
        return is;
    }
    // At most 65535 coefficients: the buffer stays small.
    std::vector<UINT8> bytes(2 + std::size_t(n) * 8 + kTrailerSize);
    UINT8* p = bytes.data();
    // Puts the count back in front of the body, so that the BodyReader form can parse the buffer,
    // and moves p to where the body goes.
    memwrite<UINT16>(p, n);
    const auto want = static_cast<std::streamsize>(bytes.size() - 2);
    // Reading from the stream buffer directly leaves the stream state alone, so a short read has
    // to be flagged by hand.
    if (is.rdbuf()->sgetn(reinterpret_cast<char*>(p), want) != want) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
        return is;
    }
    BodyReader in(bytes);
    read(in);
    return is;
}

std::istream& Polynom::read(std::istream& is, const UmboDataHeader& header)
{
    return readBoundedBody(is, header, "Polynom", [this](std::istream& body) { read(body); });
}

std::ostream& Polynom::write(std::ostream& os) const
{
    if (!os.good()) {
        return os;
    }
    // The record is built in memory first, so a length_error leaves the stream untouched. An
    // override of getSerializedSize must not return less than write(p) fills.
    std::vector<UINT8> bytes(getSerializedSize());
    UINT8* p = bytes.data();
    write(p);
    const auto n = static_cast<std::streamsize>(bytes.size());
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes.data()), n) != n) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

} // namespace vard::research
