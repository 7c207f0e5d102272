// The per-frame interface of managers and many smaller objects.
#pragma once

namespace cs
{

class IUpdate
{
public:
    virtual ~IUpdate() = default;
    // a_fElapsed: seconds since the previous frame.
    virtual void Tick(float a_fElapsed) = 0;
};

} // namespace cs
