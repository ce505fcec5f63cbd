// Element-wise application of a function to an input range and an output
// range that advance in step.
#pragma once

namespace vard::research::algorithm {

// Calls f(*first, *out) for each element of [first, last), advancing out with
// first; returns f.
template <class InputIt, class OutputIt, class Function>
Function forEach(InputIt first, InputIt last, OutputIt out, Function f)
{
    for (; first != last; ++first, ++out) {
        f(*first, *out);
    }
    return f;
}

} // namespace vard::research::algorithm
