// The exceptions raised by the pools and containers on misuse by the caller (an empty or out-of-range heap,
// a duplicate add, an unsupported operation).
#pragma once

#include <stdexcept>

namespace cs
{

// The operation is not valid in the container's current state (an empty heap, an index out of range).
class InvalidOperationError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// An argument breaks the operation's contract (a duplicate item, a destination too small).
class ArgumentError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// The container refuses the operation by design.
class NotSupportedError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

} // namespace cs
