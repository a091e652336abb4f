// Numbers written into generated content streams.
#pragma once

#include <string>

namespace JVOPDFCoreLib {

// At most five significant digits in plain decimal notation, without trailing
// zeros or a trailing point (91.333, 4.6667, 31.75, 123460): content streams
// have no exponent form (ISO 32000-1 7.3.3). Magnitudes below 1e-12 and
// values that are not finite are written as 0.
std::wstring FormatContentNumber(double value);

}  // namespace JVOPDFCoreLib
