// DynamicAverage: an asymmetric moving average of non-negative ints that follows rises at once and falls
// slowly (by 1/30 of the gap per value).
#pragma once

#include <cstdint>

namespace cs
{

class DynamicAverage
{
public:
    explicit DynamicAverage(int a_nInitial) : m_nCurrent(a_nInitial), m_nAverage(a_nInitial) {}

    // Counts a negative value as 0. Above the average the average jumps to the value; otherwise it becomes
    // (value + 29 * average) / 30, truncated, computed in 64 bits so that large averages do not overflow.
    void Add(int a_nNewValue)
    {
        if (a_nNewValue < 0)
            a_nNewValue = 0;
        m_nCurrent = a_nNewValue;
        if (a_nNewValue > m_nAverage)
            m_nAverage = a_nNewValue;
        else
            m_nAverage = static_cast<int>((int64_t{a_nNewValue} + 29 * int64_t{m_nAverage}) / 30);
    }

    int currentValue() const { return m_nCurrent; }
    int averageValue() const { return m_nAverage; }

private:
    int m_nCurrent;
    int m_nAverage;
};

} // namespace cs
