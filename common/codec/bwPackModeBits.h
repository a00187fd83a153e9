#pragma once
// The bit layout of a covered pack mode, shared by the program and the build
// tool that writes the shipped blobs. Plain C++ so that the tool needs no Qt.
//
// The stored value is 31 bits of filler with the two mode bits at fixed
// places, its low 16 bits mixed with the base's cover.

#include <cstdint>

namespace PackModeBits {

constexpr int ModeBit0 = 3;
constexpr int ModeBit1 = 9;
constexpr std::uint32_t ModeMask = (1u << ModeBit0) | (1u << ModeBit1);

constexpr std::uint32_t Cover(std::uint32_t AFiller, int APackMode, std::uint16_t ACover)
{
    const std::uint32_t v = ((AFiller & 0x7FFFFFFFu) & ~ModeMask) | (std::uint32_t(APackMode & 1) << ModeBit0)
                            | (std::uint32_t((APackMode >> 1) & 1) << ModeBit1);
    return v ^ ACover;
}

constexpr int Uncover(std::uint32_t AStored, std::uint16_t ACover)
{
    const std::uint32_t v = AStored ^ ACover;
    return int(((v >> ModeBit0) & 1u) | (((v >> ModeBit1) & 1u) << 1));
}

}  // namespace PackModeBits
