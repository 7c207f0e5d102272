// Vector3Int: a fixed-point integer 3-vector, 1000 units per unit (rotations in degrees x 1000), used for
// entity and effect placement. Its arithmetic wraps at 32 bits exactly as every client computes it, so
// lockstep clients agree bit for bit.
#pragma once

#include "engine/scene/node.h"

#include <cstdint>

struct Vector3Int
{
    static constexpr int32_t kIntRate = 1000;
    static constexpr float kFloatRate = 1000.0f;

    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    constexpr Vector3Int() = default;
    constexpr Vector3Int(int32_t a_x, int32_t a_y, int32_t a_z) : x(a_x), y(a_y), z(a_z) {}

    static const Vector3Int zero; // (0, 0, 0)
    static const Vector3Int one;  // (1000, 1000, 1000)

    // Each component times 1000 in single precision, then truncated toward zero. NaN gives 0; values
    // beyond the int range (infinities included) saturate to INT32_MAX or INT32_MIN.
    static Vector3Int FromVector3(engine::Vec3 a_pos);
    // Each component divided by 1000 in single precision.
    engine::Vec3 ToVector3() const;

    // x*x + y*y + z*z, each product and each sum wrapped to 32 bits.
    int32_t Square() const;
    // Per component: 1000 above 0, 0 at 0, -1000 below 0.
    Vector3Int GetSign() const;

    friend Vector3Int operator+(Vector3Int a_a, Vector3Int a_b);
    friend Vector3Int operator-(Vector3Int a_a, Vector3Int a_b);
    // Per component (a*b) / 1000: the product wraps to 32 bits first, then divides truncating toward zero.
    friend Vector3Int operator*(Vector3Int a_a, Vector3Int a_b);
    // Per component (c*s) / 1000, wrapping as the vector product does.
    friend Vector3Int operator*(Vector3Int a_v, int32_t a_s);
    constexpr bool operator==(const Vector3Int&) const = default;

    // The float truncation of FromVector3 for one value already scaled (the saturating rule above).
    static int32_t TruncateToInt(float a_f);
    // a*b wrapped to 32 bits, then divided by 1000 truncating toward zero.
    static int32_t MulFixed(int32_t a_a, int32_t a_b);
};
