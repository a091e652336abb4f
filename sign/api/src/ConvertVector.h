// Byte-array conversions between the PDF core and the crypto and time-stamp libraries.
#pragma once

#include <vector>

#include "jvo/crypt/Containers.h"
#include "jvo/tsp/Containers.h"

namespace VelmarkPrivat {

inline JVOCrypt2Lib::CryptArray<unsigned char> ConvertVector(const std::vector<unsigned char>& bytes) {
  JVOCrypt2Lib::CryptArray<unsigned char> out;
  // An empty vector may give a null data(), so Append is left out and the default-constructed
  // array is returned as it is.
  if (!bytes.empty()) out.Append(bytes.data(), static_cast<unsigned long>(bytes.size()));
  return out;
}

inline std::vector<unsigned char> ConvertVector(const JVOCrypt2Lib::CryptArray<unsigned char>& bytes) {
  const unsigned char* data = bytes.GetData();
  // The null test comes first because the range constructor needs two real pointers. An array
  // without storage becomes an empty vector, so a caller can't tell null from empty.
  return data ? std::vector<unsigned char>(data, data + bytes.GetSize()) : std::vector<unsigned char>();
}

inline std::vector<unsigned char> ConvertVector(const JVOTsp2Lib::TspArray<unsigned char>& bytes) {
  const unsigned char* data = bytes.GetData();
  return data ? std::vector<unsigned char>(data, data + bytes.GetSize()) : std::vector<unsigned char>();
}

}  // namespace VelmarkPrivat
