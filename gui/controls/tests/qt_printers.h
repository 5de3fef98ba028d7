// How the GUI tests print Qt values in their failure messages.
#pragma once
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

#include <ostream>

// GoogleTest finds these overloads through argument-dependent lookup, so they must stay in Qt's
// global namespace; colours differing only in alpha print alike.
inline void PrintTo(const QColor& colour, std::ostream* out) {
    *out << "rgb(" << colour.red() << ", " << colour.green() << ", " << colour.blue() << ")";
}

// The quotes make empty text and outer blanks visible.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// QRect(1, 2, 30, 40) prints as (1, 2 30x40).
inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << "(" << rect.x() << ", " << rect.y() << " " << rect.width() << "x" << rect.height()
         << ")";
}

inline void PrintTo(const QPoint& point, std::ostream* out) {
    *out << "(" << point.x() << ", " << point.y() << ")";
}
