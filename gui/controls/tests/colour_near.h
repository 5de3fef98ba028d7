// Whether two colours differ by at most `tolerance` in each of red, green and blue.
#pragma once
#include <QColor>

#include <cstdlib>

namespace guitest {

inline bool near(const QColor& p, const QColor& q, int tolerance) {
    return std::abs(p.red() - q.red()) <= tolerance &&
           std::abs(p.green() - q.green()) <= tolerance &&
           std::abs(p.blue() - q.blue()) <= tolerance;
}

} // namespace guitest
