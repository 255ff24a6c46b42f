#pragma once

#include <cstddef>
#include <vector>

namespace Vantle {

// An empty array lent for one call and kept for the next one when the call
// is done. The selection passes run at every change of a check state and
// need arrays as large as the component tree: freed at the end of a pass,
// such an array often lies at the top of the heap, which the allocator then
// hands back to the system, and the next pass takes the same pages anew,
// one page fault each. A call made while another one holds an array (a
// receiver that changes a state from inside a pass) borrows another one.
// Per thread, a few arrays of each element type.
template<typename T>
class ScratchVector
{
public:
    ScratchVector()
    {
        std::vector<std::vector<T>> &kept = pool();
        if (!kept.empty()) {
            m_vector.swap(kept.back());
            kept.pop_back();
        }
    }

    ~ScratchVector()
    {
        m_vector.clear();
        std::vector<std::vector<T>> &kept = pool();
        if (kept.size() < keptPerType) {
            kept.push_back(std::move(m_vector));
        }
    }

    ScratchVector(const ScratchVector &) = delete;
    ScratchVector &operator=(const ScratchVector &) = delete;

    std::vector<T> &operator*() { return m_vector; }
    std::vector<T> *operator->() { return &m_vector; }

private:
    static const std::size_t keptPerType = 4;

    static std::vector<std::vector<T>> &pool()
    {
        thread_local std::vector<std::vector<T>> kept;
        return kept;
    }

    std::vector<T> m_vector;
};

} // namespace Vantle
