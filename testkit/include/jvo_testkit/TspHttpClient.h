// The time-stamp library's HTTP transport for tests and examples: one HTTP POST to 127.0.0.1
// through the test kit (HttpPost), failures raised as the signing library's transport raises them.
#pragma once

#include "jvo/tsp/HttpClient.h"

namespace jvo_testkit {

class TspHttpClient : public JVOTsp2Lib::HttpClient {
 public:
  // POST requests sent so far.
  int posts = 0;

  JVOTsp2Lib::TspArray<unsigned char> Get(JVOTsp2Lib::StlStringW url) override;
  JVOTsp2Lib::TspArray<unsigned char> Get(const wchar_t* url) override;
  // TspException TSP_BAD_PARAMETER without URL or request content type,
  // TSP_SERVER_COMMUNICATION_ERROR when the server cannot be reached, TSP_HTTP_UNEXPECTED_STATUS
  // for a status other than 200, TSP_UNEXPECTED_RESPONSE for another reply content type.
  JVOTsp2Lib::TspArray<unsigned char> Post(JVOTsp2Lib::StlStringW url,
                                           JVOTsp2Lib::TspArray<unsigned char> body) override;
  JVOTsp2Lib::TspArray<unsigned char> Post(const wchar_t* url, const unsigned char* body,
                                           unsigned int size) override;
};

}  // namespace jvo_testkit
