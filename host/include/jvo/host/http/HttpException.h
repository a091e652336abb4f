// The one error type of the host's HTTP(S) client: a code, an optional detail and the English
// text of the code (101-139; "Unspecified error" for others). Not a host error and not derived
// from std::exception.
#pragma once

#include "jvo/classlib/DescribedException.h"
#include "jvo/host/jvostd/Strings.h"

namespace JVOHttp {

struct HttpExceptionTag {
  using WString = jvostd::JVOStringW;
  static const wchar_t* Describe(int code);
};

using HttpException = JVOClassLib::DescribedException<HttpExceptionTag>;

}  // namespace JVOHttp
