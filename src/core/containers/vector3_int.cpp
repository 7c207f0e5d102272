// Vector3Int arithmetic: 32-bit wrap-around done in unsigned arithmetic (no signed overflow) and a defined
// float-to-int rule.
#include "core/containers/vector3_int.h"

#include <cmath>
#include <limits>

namespace
{

// Wrapping operations: unsigned arithmetic is modular, and the conversion back to int32_t is modular too.
int32_t _WrapAdd(int32_t a_a, int32_t a_b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a_a) + static_cast<uint32_t>(a_b));
}
int32_t _WrapSub(int32_t a_a, int32_t a_b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a_a) - static_cast<uint32_t>(a_b));
}
int32_t _WrapMul(int32_t a_a, int32_t a_b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a_a) * static_cast<uint32_t>(a_b));
}

} // namespace

const Vector3Int Vector3Int::zero{0, 0, 0};
const Vector3Int Vector3Int::one{1000, 1000, 1000};

int32_t Vector3Int::TruncateToInt(float a_f)
{
    // 2^31 is exact in float; every float below it and at or above -2^31 truncates into the int range.
    constexpr float kLimit = 2147483648.0f;
    if (std::isnan(a_f))
        return 0;
    if (a_f >= kLimit)
        return std::numeric_limits<int32_t>::max();
    if (a_f < -kLimit)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(a_f);
}

int32_t Vector3Int::MulFixed(int32_t a_a, int32_t a_b)
{
    return _WrapMul(a_a, a_b) / kIntRate;
}

Vector3Int Vector3Int::FromVector3(engine::Vec3 a_pos)
{
    // Single precision on purpose: 2.3f * 1000 gives 2300, where a double product would truncate to 2299.
    // The targets evaluate float expressions without excess precision (SSE, NEON).
    const float fx = a_pos.x * kFloatRate;
    const float fy = a_pos.y * kFloatRate;
    const float fz = a_pos.z * kFloatRate;
    return {TruncateToInt(fx), TruncateToInt(fy), TruncateToInt(fz)};
}

engine::Vec3 Vector3Int::ToVector3() const
{
    return {static_cast<float>(x) / kFloatRate, static_cast<float>(y) / kFloatRate,
            static_cast<float>(z) / kFloatRate};
}

int32_t Vector3Int::Square() const
{
    return _WrapAdd(_WrapAdd(_WrapMul(x, x), _WrapMul(y, y)), _WrapMul(z, z));
}

Vector3Int Vector3Int::GetSign() const
{
    const auto sign = [](int32_t a_c) { return a_c > 0 ? kIntRate : (a_c < 0 ? -kIntRate : 0); };
    return {sign(x), sign(y), sign(z)};
}

Vector3Int operator+(Vector3Int a_a, Vector3Int a_b)
{
    return {_WrapAdd(a_a.x, a_b.x), _WrapAdd(a_a.y, a_b.y), _WrapAdd(a_a.z, a_b.z)};
}

Vector3Int operator-(Vector3Int a_a, Vector3Int a_b)
{
    return {_WrapSub(a_a.x, a_b.x), _WrapSub(a_a.y, a_b.y), _WrapSub(a_a.z, a_b.z)};
}

Vector3Int operator*(Vector3Int a_a, Vector3Int a_b)
{
    return {Vector3Int::MulFixed(a_a.x, a_b.x), Vector3Int::MulFixed(a_a.y, a_b.y),
            Vector3Int::MulFixed(a_a.z, a_b.z)};
}

Vector3Int operator*(Vector3Int a_v, int32_t a_s)
{
    return {Vector3Int::MulFixed(a_v.x, a_s), Vector3Int::MulFixed(a_v.y, a_s),
            Vector3Int::MulFixed(a_v.z, a_s)};
}
