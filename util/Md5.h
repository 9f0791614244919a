// MD5 (RFC 1321), for checking the digest a FLAC file keeps of its samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class TMd5 {
public:
  TMd5();
  void Update(const uint8_t* AData, size_t ASize);
  std::array<uint8_t, 16> Final();

private:
  uint32_t FState[4];
  uint64_t FBytes = 0;
  uint8_t FBlock[64];
  void Transform(const uint8_t* ABlock);
};
