#pragma once

#include <QtGlobal>

#include <type_traits>

// A half-open range [start, end) of positions. Held as start and end; stored
// in files as start and length (see Vantle::appendInt64Range).
template<typename T>
class Range
{
public:
    Range() = default;

    static Range<T> fromStartAndEnd(T start, T end) { return Range<T>(start, end); }
    static Range<T> fromStartAndLength(T start, T length) { return Range<T>(start, add(start, length)); }

    T start() const { return m_start; }
    T end() const { return m_end; }
    T length() const { return T(U(m_end) - U(m_start)); }

    // The same range shifted by offset: relative positions become absolute ones and back.
    Range<T> moved(T offset) const { return Range<T>(add(m_start, offset), add(m_end, offset)); }

    bool operator==(const Range<T> &other) const { return m_start == other.m_start && m_end == other.m_end; }
    bool operator!=(const Range<T> &other) const { return !(*this == other); }

private:
    // Ranges are built from untrusted file contents; wrap instead of overflowing,
    // so that the readers' bounds checks see the nonsense and reject it.
    using U = typename std::make_unsigned<T>::type;
    static T add(T a, T b) { return T(U(a) + U(b)); }

    Range(T start, T end)
        : m_start(start)
        , m_end(end)
    {
    }

    T m_start = 0;
    T m_end = 0;
};
